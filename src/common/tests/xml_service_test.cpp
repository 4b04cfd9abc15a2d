/*
 * Runs the XML read service against small documents and compares the callbacks it makes, and the
 * codes it returns, with fixed expectations. The fixture gives a test its own service and
 * temporary directory; its helpers pass a Recorder as user data, and the Recorder turns callbacks
 * into lines of text that can be compared as a list. Several tests read more than once through one
 * service, so they also check that nothing of an earlier document leaks into the next. Buffer and
 * file reads go through the same parser callbacks and differ in how the bytes are cut into
 * fragments.
 */
#include <gtest/gtest.h>

#include <expat.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/common/errcode.h"
#include "common/xml/xml_service.h"

namespace {

// Handles here are plain numbers dressed as pointers. The service just stores them and hands them
// back, so they need not point at anything.
void *handle(uintptr_t v)
{
    return reinterpret_cast<void *>(v);
}

uintptr_t value(void *h)
{
    return reinterpret_cast<uintptr_t>(h);
}

// Records every callback as one line of text. Each start callback hands out
// the handles n and 100 + n, n counting elements from 1.
struct Recorder {
    std::vector<std::string> events;
    std::vector<std::string> texts;
    // Starts at 1 so that a printed 0/0 can only mean null handles, as for the parent of the root.
    uintptr_t next = 1;

    static Recorder &of(void *ud) { return *static_cast<Recorder *>(ud); }

    static std::string hs(void *a, void *b)
    {
        return std::to_string(value(a)) + "/" + std::to_string(value(b));
    }

    static int32_t start(void *ud, void *pf, void *ps, int32_t depth, const char *name, void **first, void **second)
    {
        Recorder &r = of(ud);
        // The service clears both handles before it calls start, so a callback that leaves them
        // alone yields null ones.
        EXPECT_EQ(nullptr, *first);
        EXPECT_EQ(nullptr, *second);
        *first = handle(r.next);
        *second = handle(100 + r.next);
        ++r.next;
        r.events.push_back("start " + std::string(name) + " d" + std::to_string(depth) + " parent " + hs(pf, ps) +
                           " own " + hs(*first, *second));
        // The service ignores what the callbacks return, so 0 here has no effect on the parse.
        return 0;
    }
    static int32_t attribute(void *ud, void *f, void *s, int32_t depth, const char *name, const char *v)
    {
        of(ud).events.push_back("attr " + std::string(name) + "=" + v + " d" + std::to_string(depth) + " " +
                                hs(f, s));
        return 0;
    }
    static int32_t text(void *ud, void *f, void *s, int32_t depth, const char *t)
    {
        of(ud).events.push_back("text [" + std::string(t) + "] d" + std::to_string(depth) + " " + hs(f, s));
        // Copied into a string because the pointer leads into the service's own text buffer, which
        // later elements overwrite.
        of(ud).texts.push_back(t);
        return 0;
    }
    static int32_t end(void *ud, void *f, void *s, int32_t depth, const char *name)
    {
        of(ud).events.push_back("end " + std::string(name) + " d" + std::to_string(depth) + " " + hs(f, s));
        return 0;
    }
};

class XmlService : public ::testing::Test {
protected:
    // A failed assertion here skips the test body but still runs TearDown, which copes with a null
    // service and an empty dir.
    void SetUp() override
    {
        svc = create_xml_service();
        ASSERT_NE(nullptr, svc);
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/xml_service_test.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir = tmpl;
    }
    void TearDown() override
    {
        destroy_xml_service(svc);
        // rmdir removes empty directories only, so the files go first. A file made without
        // write_file would keep the directory alive.
        for (const std::string &f : files)
            std::remove(f.c_str());
        rmdir(dir.c_str());
    }

    int32_t parse(const std::string &doc, Recorder &r)
    {
        return read_xml_buffer(svc, doc.data(), static_cast<uint32_t>(doc.size()), &r, Recorder::start,
                               Recorder::end, Recorder::attribute, Recorder::text);
    }
    int32_t parse_file(const std::string &path, Recorder &r)
    {
        // The service ignores the length argument and opens the path as a C string, so the
        // terminator from c_str() is what counts.
        return read_xml_file(svc, path.c_str(), static_cast<uint32_t>(path.size()), &r, Recorder::start,
                             Recorder::end, Recorder::attribute, Recorder::text);
    }
    std::string write_file(const std::string &name, const std::string &content)
    {
        const std::string path = dir + "/" + name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before a test reads it.
        std::ofstream(path, std::ios::binary) << content;
        files.push_back(path);
        return path;
    }
    // The texts delivered for a document.
    std::vector<std::string> texts_of(const std::string &doc)
    {
        Recorder r;
        EXPECT_EQ(0, parse(doc, r)) << doc;
        return r.texts;
    }

    XML_SERVICE *svc = nullptr;
    std::string dir;
    std::vector<std::string> files;
};

// The parent is the top of the handle stack: a is popped at its end tag, so b sees 1/101 again and
// not 2/102. Text is held back until the end tag and therefore comes after the attributes and just
// before the end event.
TEST_F(XmlService, HandlesFollowTheElements)
{
    Recorder r;
    ASSERT_EQ(0, parse("<root v='1'><a x='1' y='2'> one </a><b>two</b></root>", r));
    const std::vector<std::string> want = {
        "start root d0 parent 0/0 own 1/101",
        "attr v=1 d0 1/101",
        "start a d1 parent 1/101 own 2/102",
        "attr x=1 d1 2/102",
        "attr y=2 d1 2/102",
        "text [one] d1 2/102",
        "end a d1 2/102",
        "start b d1 parent 1/101 own 3/103",
        "text [two] d1 3/103",
        "end b d1 3/103",
        "end root d0 1/101",
    };
    EXPECT_EQ(want, r.events);
}

// Blanks are trimmed per fragment, and a lost blank becomes one joining space. "x &amp; y" arrives
// as "x ", "&" and " y": the first loses a trailing blank, the last a leading one, giving "x & y".
// In "x&amp;y" nothing is lost, so no space is added.
TEST_F(XmlService, TextTrimmingAndJoining)
{
    const struct {
        const char *doc;
        std::vector<std::string> texts;
    } cases[] = {
        {"<a>  a b  </a>", {"a b"}},
        {"<a>a\nb</a>", {"a b"}},
        {"<a>\n  first line\n  second line\n</a>", {"first line second line"}},
        {"<a>a\r\n\r\n\t b</a>", {"a b"}},
        {"<a>a&#10;b</a>", {"a b"}},
        {"<a>x &amp; y</a>", {"x & y"}},
        {"<a>x&amp;y</a>", {"x&y"}},
        {"<a>a  b</a>", {"a  b"}}, // blanks inside one fragment stay
        {"<a> \t\r\n </a>", {}},
        {"<a></a>", {}},
        {"<a/>", {}},
        // Text before and after a child is not the parent's.
        {"<a>before<b>inner</b>after</a>", {"inner"}},
        {"<a><b>1</b> <c>2</c>\n</a>", {"1", "2"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.texts, texts_of(c.doc)) << c.doc;
}

// Section text is appended untrimmed, and the end tag skips its trimming too. The start of a
// section discards the text so far, which is why the last of two sections wins; an empty one
// leaves no text and so makes no callback.
TEST_F(XmlService, CdataSections)
{
    const struct {
        const char *doc;
        std::vector<std::string> texts;
    } cases[] = {
        {"<a><![CDATA[  raw\n text  ]]></a>", {"  raw\n text  "}},
        // Text before the section is replaced, text after it dropped.
        {"<a>before <![CDATA[inside]]> after</a>", {"inside"}},
        {"<a><![CDATA[one]]><![CDATA[two]]></a>", {"two"}},
        {"<a><![CDATA[]]></a>", {}},
        {"<a><![CDATA[<b>not markup</b> &amp;]]></a>", {"<b>not markup</b> &amp;"}},
        // A section of the parent does not silence its children.
        {"<a><![CDATA[x]]><b> y </b></a>", {"y"}},
        {"<a><b><![CDATA[ x ]]></b><c> y </c></a>", {" x ", "y"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.texts, texts_of(c.doc)) << c.doc;
}

TEST_F(XmlService, LongTextsAndBufferReuse)
{
    // The lengths straddle the 256-byte inline buffer, which also holds the terminator: 255
    // characters still fit, 256 need 257 bytes and move to the heap.
    for (size_t len : {254u, 255u, 256u, 257u, 300u, 5000u}) {
        const std::string body(len, 'k');
        EXPECT_EQ(std::vector<std::string>{body}, texts_of("<a>" + body + "</a>")) << len;
    }
    // Many lines grow the text step by step; later short elements and later
    // reads still come out right.
    std::string doc = "<r><long>";
    // Each line loses its two leading blanks, and its line break turns into one space: "line0
    // line1 line2". The first line has nothing before it and gets no space.
    std::string want;
    for (int i = 0; i < 2000; ++i) {
        doc += "  line" + std::to_string(i) + "\n";
        want += (i ? " line" : "line") + std::to_string(i);
    }
    doc += "</long><short>s</short><cd><![CDATA[" + std::string(700, 'c') + "]]></cd><short>t</short></r>";
    const std::vector<std::string> expected = {want, "s", std::string(700, 'c'), "t"};
    EXPECT_EQ(expected, texts_of(doc));
    // The second read finds the heap buffer already large enough from the first and must give the
    // same texts.
    EXPECT_EQ(expected, texts_of(doc));
    EXPECT_EQ(std::vector<std::string>{"tiny"}, texts_of("<x>tiny</x>"));
}

TEST_F(XmlService, NullCallbacksAreSkipped)
{
    const std::string doc = "<root a='1'><c>t</c></root>";
    EXPECT_EQ(0, read_xml_buffer(svc, doc.data(), doc.size(), nullptr, nullptr, nullptr, nullptr, nullptr));

    // Without a start callback no handles exist and attributes are not
    // reported.
    Recorder r;
    // Depth is still counted without a start callback, but no handles are pushed, so text and end
    // receive null ones.
    ASSERT_EQ(0, read_xml_buffer(svc, doc.data(), doc.size(), &r, nullptr, Recorder::end, Recorder::attribute,
                                 Recorder::text));
    const std::vector<std::string> want = {"text [t] d1 0/0", "end c d1 0/0", "end root d0 0/0"};
    EXPECT_EQ(want, r.events);
}

// Parser errors come back as expat's own codes. Text is delivered at the end tag, so "<a><b>text"
// yields the two starts and no text. An unfinished start tag yields no event.
TEST_F(XmlService, BufferReportsParseErrors)
{
    const struct {
        const char *doc;
        int32_t error;
        size_t events_before;
    } cases[] = {
        {"<a><b></a>", XML_ERROR_TAG_MISMATCH, 2},
        {"<a><b>text", XML_ERROR_NO_ELEMENTS, 2},
        {"<a x='1></a>", XML_ERROR_INVALID_TOKEN, 0},
        {"<a x='1'", XML_ERROR_UNCLOSED_TOKEN, 0},
        {"", XML_ERROR_NO_ELEMENTS, 0},
        {"<a/><b/>", XML_ERROR_JUNK_AFTER_DOC_ELEMENT, 2},
        {"<a>&undefined;</a>", XML_ERROR_UNDEFINED_ENTITY, 1},
    };
    for (const auto &c : cases) {
        Recorder r;
        EXPECT_EQ(c.error, parse(c.doc, r)) << c.doc;
        EXPECT_EQ(c.events_before, r.events.size()) << c.doc;
    }
    // A null buffer is refused because the length is not 0.
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, read_xml_buffer(svc, nullptr, 5, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT, read_xml_buffer(nullptr, "<a/>", 4, nullptr, nullptr, nullptr, nullptr, nullptr));
}

// The aborted read leaves depth at 2 and three handle pairs on the stacks. Without the reset in
// the next read, x would appear at depth 3 with parent 3/103.
TEST_F(XmlService, ReadResetsAfterAnAbortedDocument)
{
    Recorder r;
    EXPECT_NE(0, parse("<a><b><c>", r));
    Recorder again;
    ASSERT_EQ(0, parse("<x>t</x>", again));
    const std::vector<std::string> want = {"start x d0 parent 0/0 own 1/101", "text [t] d0 1/101", "end x d0 1/101"};
    EXPECT_EQ(want, again.events);
}

TEST_F(XmlService, EntityExpansionIsBounded)
{
    std::string laughs = "<?xml version='1.0'?><!DOCTYPE lolz [<!ENTITY lol0 'lollollollollollollollollollol'>";
    // Each entity holds ten references to the one before, so lol9 stands for 10^9 copies of lol0.
    // The service sets no limit itself; expat's own stops the parse before the end tag, hence no
    // text.
    for (int i = 1; i <= 9; ++i) {
        laughs += "<!ENTITY lol" + std::to_string(i) + " '";
        for (int k = 0; k < 10; ++k)
            laughs += "&lol" + std::to_string(i - 1) + ";";
        laughs += "'>";
    }
    laughs += "]><lolz>&lol9;</lolz>";
    Recorder r;
    EXPECT_EQ(XML_ERROR_AMPLIFICATION_LIMIT_BREACH, parse(laughs, r));
    EXPECT_TRUE(r.texts.empty());

    // External entities are never fetched.
    const std::string path = write_file("secret.txt", "secret-content");
    // The service registers no handler for external entities, so expat has nothing to load the
    // file with. The return code is left unchecked; only the delivered texts matter.
    Recorder ext;
    parse("<!DOCTYPE a [<!ENTITY e SYSTEM 'file://" + path + "'>]><a>x&e;y</a>", ext);
    for (const std::string &t : ext.texts)
        EXPECT_EQ(std::string::npos, t.find("secret")) << t;
}

TEST_F(XmlService, DeclaredEncodingIsConvertedToUtf8)
{
    Recorder r;
    ASSERT_EQ(0, parse("<?xml version='1.0' encoding='ISO-8859-1'?><a n='\xE9'>caf\xE9</a>", r));
    ASSERT_EQ(1u, r.texts.size());
    EXPECT_EQ("caf\xC3\xA9", r.texts[0]);
    // Event 0 is the start of a, event 1 its attribute. The space after \xA9 ends the hex escape;
    // a hex digit there would be read as part of it.
    EXPECT_EQ("attr n=\xC3\xA9 d0 1/101", r.events[1]);
}

TEST_F(XmlService, FileGivesTheSameEventsAsBuffer)
{
    // Texts cross the 1024-byte chunk borders at many places.
    std::string doc = "<?xml version='1.0' encoding='UTF-8'?>\n<catalog>\n";
    for (int i = 0; i < 120; ++i)
        doc += "  <item id='" + std::to_string(i) + "'>\n    <name>Item number " + std::to_string(i) +
               " with words</name>\n    <desc><![CDATA[ raw " + std::to_string(i) + " ]]></desc>\n  </item>\n";
    doc += "</catalog>\n";
    // Guards the test's purpose: a shorter document would cross too few chunk borders.
    ASSERT_GT(doc.size(), 5 * XML_READ_CHUNK);

    Recorder from_buffer;
    ASSERT_EQ(0, parse(doc, from_buffer));
    Recorder from_file;
    ASSERT_EQ(0, parse_file(write_file("catalog.xml", doc), from_file));
    EXPECT_EQ(from_buffer.events, from_file.events);
    // Each item gives two texts, name then desc, so the name of item i is text 2 * i: 2 * 119 =
    // 238.
    EXPECT_EQ("Item number 119 with words", from_file.texts[238]);
}

TEST_F(XmlService, WordAcrossChunkBorderStaysWhole)
{
    // "abcdef" is split by the first chunk border; it must not gain a space.
    std::string doc = "<a>";
    // With 1024-byte chunks this adds 1024 - 3 - 3 = 1018 blanks, so "abc" fills the first chunk
    // to its end and "def" opens the second. Neither side of the cut has a blank, so no space is
    // pending when they are joined.
    doc += std::string(XML_READ_CHUNK - doc.size() - 3, ' ') + "abcdef</a>";
    Recorder r;
    ASSERT_EQ(0, parse_file(write_file("border.xml", doc), r));
    EXPECT_EQ(std::vector<std::string>{"abcdef"}, r.texts);
}

// The last full chunk does not count as final; the next read returns 0 bytes, and that empty
// fragment ends the document. The padding is line breaks because white space is allowed after the
// root element.
TEST_F(XmlService, FileLengthMultipleOfChunk)
{
    for (size_t size : {size_t{XML_READ_CHUNK}, size_t{2 * XML_READ_CHUNK}}) {
        std::string doc = "<a>x</a>";
        doc += std::string(size - doc.size(), '\n');
        ASSERT_EQ(size, doc.size());
        Recorder r;
        EXPECT_EQ(0, parse_file(write_file("exact" + std::to_string(size) + ".xml", doc), r)) << size;
        EXPECT_EQ(std::vector<std::string>{"x"}, r.texts);
    }
}

TEST_F(XmlService, FileErrors)
{
    Recorder r;
    // An empty file becomes one empty final fragment, so it fails just as an empty buffer does.
    EXPECT_EQ(XML_ERROR_NO_ELEMENTS, parse_file(write_file("empty.xml", ""), r));
    EXPECT_EQ(ENOENT, parse_file(dir + "/missing.xml", r));
    // Results of opening and reading are passed on unchanged.
    EXPECT_EQ(EISDIR, parse_file(dir, r));
    EXPECT_TRUE(r.events.empty());

    // 3000 characters push the wrong end tag into the third chunk, so the error arises after
    // earlier chunks were accepted.
    std::string bad = "<a>" + std::string(3000, 'z') + "</b>";
    EXPECT_EQ(XML_ERROR_TAG_MISMATCH, parse_file(write_file("bad.xml", bad), r));
    EXPECT_EQ(1u, r.events.size()); // the start of a ran

    // The service does not test the path itself; this code comes back from mw_open_ex.
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT,
              read_xml_file(svc, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(MW_ERR_INVALID_ARGUMENT,
              read_xml_file(nullptr, "x.xml", 5, nullptr, nullptr, nullptr, nullptr, nullptr));
}

// A separate suite name is needed because gtest does not allow TEST and TEST_F in one suite.
TEST(XmlServiceLifecycle, DestroyNullIsHarmless)
{
    destroy_xml_service(nullptr);
    XML_SERVICE *s = create_xml_service();
    ASSERT_NE(nullptr, s);
    destroy_xml_service(s);
}

} // namespace
