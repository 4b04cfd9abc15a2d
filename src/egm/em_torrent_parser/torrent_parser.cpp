/*
 * Turns a torrent file into a title, an info hash and a list of files by reading it twice.
 * em_tp_get_seed_info first runs a BcParser that drops the file dictionaries but counts "length"
 * keys, which gives the title, the encoding of the names and the size of the entry array. The
 * second run, in em_tp_parse_seed, hashes the "info" value and passes each file dictionary to
 * em_tp_get_file_dict_info, which appends an entry to SeedBuild. The order is fixed because the
 * paths of listed files start with the title. The default mode is the only state that outlives a
 * call.
 */
#include "egm/em_torrent_parser/torrent_parser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/common/charset.h"
#include "common/common/errcode.h"
#include "common/common/sha1.h"
#include "egm/em_common/link_utils.h"

namespace {

// Used when a call asks for EM_TP_MODE_DEFAULT. It may hold EM_TP_MODE_DEFAULT itself, which
// resolve_mode then takes as GBK.
std::atomic<int32_t> g_default_mode{EM_TP_MODE_GBK};

constexpr uint64_t TORRENT_SIZE_LIMIT = 1ull << 32;
constexpr uint64_t STRING_LENGTH_LIMIT = 1ull << 32;

// ---- Bencode values ------------------------------------------------------------------

enum BC_KIND : int32_t { BC_INT = 0, BC_STR = 1, BC_LIST = 2, BC_DICT = 3 };

// One tagged node for all four kinds: `kind` tells which of integer, str, list and dict carries
// the value. Children are owned through unique_ptr, so dropping a node frees its whole subtree.
struct BC_VALUE {
    int32_t kind = BC_INT;
    // Unsigned because number() takes digits only; a minus sign ends the parse as malformed.
    uint64_t integer = 0;
    std::string str;
    std::vector<std::unique_ptr<BC_VALUE>> list;
    // Keys compared as zero-terminated texts; the first value of a key stays.
    std::map<std::string, std::unique_ptr<BC_VALUE>> dict;
    bool file_dict = false;  // holds a "length" key

    // The kind is part of the lookup, so a key whose value has the wrong kind looks absent to the
    // caller. The result belongs to this node and dies with it.
    const BC_VALUE *get(const char *key, int32_t kind_wanted) const
    {
        auto it = dict.find(key);
        return it != dict.end() && it->second->kind == kind_wanted ? it->second.get() : nullptr;
    }
};

// A file dictionary, handed over as soon as it is complete; a non-zero
// answer ends the parse with that error.
using FileDictHandler = std::function<int32_t(const BC_VALUE &dict)>;

// ---- The streaming reader ------------------------------------------------------------------

class BcParser {
public:
    // With pre_parse set, parse_list drops file dictionaries although there is no handler to take
    // them; with neither, they would stay in the tree.
    BcParser(uint32_t buffer_size, bool pre_parse, bool hashing, FileDictHandler handler)
        : buffer_(buffer_size), pre_parse_(pre_parse), hash_info_(hashing), handler_(std::move(handler))
    {
    }
    ~BcParser()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    // Has to succeed before parse(): without a descriptor fill() loads nothing and peek() reports
    // malformed data. The cheap checks come first, so a refused file is never opened.
    int32_t attach(const char *path)
    {
        if (buffer_.size() < EM_TP_BUFFER_MIN)
            return EM_TP_ERR_SMALL_BUFFER;
        struct stat st;
        if (path == nullptr || ::stat(path, &st) != 0)
            return EM_TP_ERR_NO_FILE;
        const uint64_t size = static_cast<uint64_t>(st.st_size);
        if (size == 0)
            return EM_TP_ERR_MALFORMED;
        if (size >= TORRENT_SIZE_LIMIT)
            return EM_TP_ERR_FILE_TOO_LARGE;
        fd_ = ::open(path, O_RDONLY);
        if (fd_ < 0)
            return EM_TP_ERR_READ;
        // This size bounds all later reads and left(), so bytes appended to the file after this
        // point are not seen.
        file_size_ = size;
        return SUCCESS;
    }

    int32_t parse(std::unique_ptr<BC_VALUE> *out) { return parse_value(out, 0); }

    uint32_t length_keys() const { return length_keys_; }
    bool info_hashed() const { return info_hashed_; }
    const uint8_t *info_hash() const { return info_hash_; }

private:
    // At least `need` unread bytes in the buffer (fewer only at the end of
    // the file).
    int32_t fill(uint32_t need)
    {
        if (fill_ - pos_ >= need || fd_ < 0)
            return SUCCESS;
        // The unread tail moves to the front so that the loop can use all the space behind it.
        // pos_ and fill_ drop by the same amount, which keeps the unread count unchanged.
        std::memmove(buffer_.data(), buffer_.data() + pos_, fill_ - pos_);
        fill_ -= pos_;
        pos_ = 0;
        while (fill_ < buffer_.size() && file_pos_ < file_size_) {
            // pread takes its offset explicitly, so file_pos_ alone records how far the file has
            // been loaded. A short read simply goes round the loop again.
            const ssize_t n = ::pread(fd_, buffer_.data() + fill_, buffer_.size() - fill_, static_cast<off_t>(file_pos_));
            if (n < 0 && errno == EINTR)
                continue;
            // Zero bytes here means the file ended before the size seen by attach(), for example
            // because it was truncated during the parse.
            if (n <= 0)
                return EM_TP_ERR_READ;
            fill_ += static_cast<uint32_t>(n);
            file_pos_ += static_cast<uint64_t>(n);
        }
        return SUCCESS;
    }

    // Bytes of the text not consumed yet.
    uint64_t left() const { return (file_size_ - file_pos_) + (fill_ - pos_); }

    // Looks without consuming, so the byte is not hashed yet and the function that goes on to
    // handle it still finds it in the buffer.
    int32_t peek(uint8_t *c)
    {
        const int32_t rc = fill(1);
        if (rc != SUCCESS)
            return rc;
        if (pos_ == fill_)
            return EM_TP_ERR_MALFORMED;  // cut short
        *c = buffer_[pos_];
        return SUCCESS;
    }

    // The one place where bytes leave the buffer, so the hash sees each byte once and in file
    // order. The caller must already have n unread bytes loaded.
    void consume(uint32_t n)
    {
        if (hashing_)
            sha1_update(&sha_, buffer_.data() + pos_, n);
        pos_ += n;
    }

    int32_t take(uint8_t *c)
    {
        const int32_t rc = peek(c);
        if (rc == SUCCESS)
            consume(1);
        return rc;
    }

    // Decimal digits up to `stop`; 15362 on anything else or an overflow.
    int32_t number(char stop, uint64_t *value)
    {
        uint64_t v = 0;
        uint32_t digits = 0;
        for (;;) {
            uint8_t c = 0;
            const int32_t rc = take(&c);
            if (rc != SUCCESS)
                return rc;
            if (c == static_cast<uint8_t>(stop))
                break;
            // The test runs before the multiplication: v may be at most 1844674407370955160, so v
            // * 10 + 9 is at most 18446744073709551609 and still fits in 64 bits.
            if (c < '0' || c > '9' || v > (UINT64_MAX - 9) / 10)
                return EM_TP_ERR_MALFORMED;
            v = v * 10 + (c - '0');
            ++digits;
        }
        // Refuses an empty number such as "ie". Leading zeros are accepted, so "007" gives 7.
        if (digits == 0)
            return EM_TP_ERR_MALFORMED;
        *value = v;
        return SUCCESS;
    }

    int32_t parse_string(BC_VALUE *v, bool keep)
    {
        uint64_t len = 0;
        int32_t rc = number(':', &len);
        if (rc != SUCCESS)
            return rc;
        // A length no file can hold is refused before anything is allocated.
        if (len >= STRING_LENGTH_LIMIT || len > left())
            return EM_TP_ERR_MALFORMED;
        v->kind = BC_STR;
        // len is at most left() here, so the reservation cannot exceed the size of the file.
        if (keep)
            v->str.reserve(len);
        while (len > 0) {
            // Asking for one byte is enough, because fill() loads as much as the buffer holds. A
            // string longer than the buffer therefore passes through in several chunks.
            rc = fill(1);
            if (rc != SUCCESS)
                return rc;
            const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(len, fill_ - pos_));
            if (chunk == 0)
                return EM_TP_ERR_MALFORMED;
            if (keep)
                v->str.append(reinterpret_cast<const char *>(buffer_.data() + pos_), chunk);
            // Runs for skipped bodies too: the info hash has to cover the "pieces" bytes even
            // though they are not stored.
            consume(chunk);
            len -= chunk;
        }
        return SUCCESS;
    }

    int32_t parse_value(std::unique_ptr<BC_VALUE> *out, uint32_t depth)
    {
        // The top value has depth 0 and each enclosing list or dictionary adds one, so a value at
        // depth 64 passes and one at 65 is refused. This bounds the recursion through parse_list
        // and parse_dict.
        if (depth > EM_TP_NESTING_MAX)
            return EM_TP_ERR_MALFORMED;
        uint8_t c = 0;
        int32_t rc = peek(&c);
        if (rc != SUCCESS)
            return rc;
        auto v = std::make_unique<BC_VALUE>();
        // The first byte decides the kind. The markers 'i', 'l' and 'd' are consumed here, while a
        // digit stays in place because it is part of the string's length.
        if (c == 'i') {
            consume(1);
            v->kind = BC_INT;
            rc = number('e', &v->integer);
        } else if (c >= '0' && c <= '9') {
            rc = parse_string(v.get(), !skip_bodies_);
        } else if (c == 'l') {
            consume(1);
            v->kind = BC_LIST;
            rc = parse_list(v.get(), depth);
        } else if (c == 'd') {
            consume(1);
            v->kind = BC_DICT;
            rc = parse_dict(v.get(), depth);
        } else {
            rc = EM_TP_ERR_MALFORMED;
        }
        // On failure *out keeps its old content and the partly built value is freed with v.
        if (rc == SUCCESS)
            *out = std::move(v);
        return rc;
    }

    int32_t parse_list(BC_VALUE *v, uint32_t depth)
    {
        for (;;) {
            uint8_t c = 0;
            int32_t rc = peek(&c);
            if (rc != SUCCESS)
                return rc;
            if (c == 'e') {
                consume(1);
                return SUCCESS;
            }
            std::unique_ptr<BC_VALUE> item;
            rc = parse_value(&item, depth + 1);
            if (rc != SUCCESS)
                return rc;
            // file_dict depends only on the presence of a "length" key, not on the kind of its
            // value; the handler checks that. The handler's reference is valid only during the
            // call, since item is freed on the next round.
            if (item->kind == BC_DICT && item->file_dict && (handler_ || pre_parse_)) {
                // File dictionaries are turned into entries and never kept.
                if (handler_ && (rc = handler_(*item)) != SUCCESS)
                    return rc;
                continue;
            }
            v->list.push_back(std::move(item));
        }
    }

    // Entered after parse_value has consumed the 'd'. Keys must be strings, but their order is not
    // checked.
    int32_t parse_dict(BC_VALUE *v, uint32_t depth)
    {
        for (;;) {
            uint8_t c = 0;
            int32_t rc = peek(&c);
            if (rc != SUCCESS)
                return rc;
            if (c == 'e') {
                consume(1);
                return SUCCESS;
            }
            if (c < '0' || c > '9')
                return EM_TP_ERR_MALFORMED;
            BC_VALUE key;
            // Keys are kept even while skip_bodies_ is set, because the decisions below depend on
            // their names.
            rc = parse_string(&key, true);
            if (rc != SUCCESS)
                return rc;
            // Going through c_str() cuts the key at its first zero byte, so the comparisons below
            // and the map see the same shortened name.
            const std::string name(key.str.c_str());
            // Only the first top-level "info" is hashed. That matches emplace() below, which keeps
            // the first value, so the hash and the kept dictionary come from the same bytes.
            const bool hash_this = hash_info_ && depth == 0 && name == "info" && !info_hashed_;
            if (hash_this) {
                // The key is already consumed and the value's first byte is not, so the digest
                // covers exactly the encoded value. For "4:infod6:lengthi5ee" that is
                // "d6:lengthi5ee".
                sha1_initialize(&sha_);
                hashing_ = true;
            }
            // The old state is restored rather than cleared, so a "pieces" key nested inside a
            // skipped value does not end the skipping early.
            const bool was_skipping = skip_bodies_;
            if (name == "pieces")
                skip_bodies_ = true;  // piece hashes are not kept
            std::unique_ptr<BC_VALUE> item;
            rc = parse_value(&item, depth + 1);
            skip_bodies_ = was_skipping;
            if (hash_this) {
                hashing_ = false;
                if (rc == SUCCESS) {
                    sha1_finish(&sha_, info_hash_);
                    info_hashed_ = true;
                }
            }
            if (rc != SUCCESS)
                return rc;
            if (name == "length") {
                // Counts repeated keys and those outside file dictionaries as well, so the total
                // is never below the number of file dictionaries. em_tp_get_seed_info relies on
                // this for its array size.
                ++length_keys_;
                v->file_dict = true;
            }
            v->dict.emplace(name, std::move(item));  // a repeated key keeps its first value
        }
    }

    std::vector<uint8_t> buffer_;
    // The unread bytes are buffer_[pos_] up to buffer_[fill_ - 1], with pos_ <= fill_ <=
    // buffer_.size(). file_pos_ is the file offset of the byte that would go in at fill_.
    uint32_t pos_ = 0;
    uint32_t fill_ = 0;
    int fd_ = -1;
    uint64_t file_size_ = 0;
    uint64_t file_pos_ = 0;
    bool pre_parse_;
    bool hash_info_;
    bool hashing_ = false;
    bool skip_bodies_ = false;
    bool info_hashed_ = false;
    SHA1_STATE sha_{};
    uint8_t info_hash_[20] = {};
    uint32_t length_keys_ = 0;
    FileDictHandler handler_;
};

// ---- Names -------------------------------------------------------------------------------

int32_t resolve_mode(int32_t mode)
{
    // The result is never EM_TP_MODE_DEFAULT, so the code behind this call needs no case for it.
    if (mode == EM_TP_MODE_DEFAULT) {
        mode = g_default_mode.load();
        if (mode == EM_TP_MODE_DEFAULT)
            mode = EM_TP_MODE_GBK;
    }
    return mode;
}

uint32_t target_encoding(int32_t mode)
{
    // Asked only for the modes that convert; convert_name handles EM_TP_MODE_OWN and
    // EM_TP_MODE_UTF8_ONLY before it gets here.
    return mode == EM_TP_MODE_GBK ? EM_TP_ENCODING_GBK
                                  : (mode == EM_TP_MODE_BIG5 ? EM_TP_ENCODING_BIG5 : EM_TP_ENCODING_UTF8);
}

uint32_t own_encoding(const BC_VALUE &top)
{
    // The spelling must match exactly. An unknown "encoding" text means GBK at once, and
    // "codepage" is consulted only when there is no "encoding" string.
    if (const BC_VALUE *enc = top.get("encoding", BC_STR)) {
        const std::string &e = enc->str;
        if (e == "GBK")
            return EM_TP_ENCODING_GBK;
        if (e == "UTF-8" || e == "UTF8" || e == "utf-8" || e == "utf8")
            return EM_TP_ENCODING_UTF8;
        if (e == "Big5")
            return EM_TP_ENCODING_BIG5;
        return EM_TP_ENCODING_GBK;
    }
    if (const BC_VALUE *page = top.get("codepage", BC_INT))
        return page->integer == 950 ? EM_TP_ENCODING_BIG5 : EM_TP_ENCODING_GBK;
    return EM_TP_ENCODING_GBK;
}

// One name (title or path element) in the mode's encoding: from the UTF-8
// form when it is given and converts, else from the plain form in the
// torrent's own encoding. `limit` is the buffer the name must fit (with its
// terminator).
int32_t convert_name(const BC_VALUE *plain, const BC_VALUE *utf8, int32_t mode, uint32_t own, uint32_t limit,
                     std::string *out)
{
    // A zero byte inside a name would cut it short of what the torrent says.
    if ((plain != nullptr && plain->str.find('\0') != std::string::npos) ||
        (utf8 != nullptr && utf8->str.find('\0') != std::string::npos))
        return EM_TP_ERR_MALFORMED;
    if (mode == EM_TP_MODE_OWN) {
        if (plain == nullptr)
            return EM_TP_ERR_MALFORMED;
        out->assign(plain->str.c_str());
    } else if (mode == EM_TP_MODE_UTF8_ONLY) {
        if (utf8 == nullptr)
            return EM_TP_ERR_NO_UTF8_NAME;
        out->assign(utf8->str.c_str());
    } else {
        const uint32_t to = target_encoding(mode);
        std::vector<char> buffer;
        auto convert = [&](const BC_VALUE *v, uint32_t enc) {
            const std::string text(v->str.c_str());
            // A two-byte GBK or Big5 character can take three bytes in UTF-8, so three times the
            // length leaves room. The extra bytes also keep the plain copy for equal encodings
            // from being cut: a 10-byte name gets 34 bytes.
            buffer.assign(text.size() * 3 + 4, '\0');
            const int32_t rc = em_tp_get_encoding_str(text.c_str(), static_cast<uint32_t>(text.size()), enc, to,
                                                      buffer.data(), static_cast<uint32_t>(buffer.size()));
            if (rc == SUCCESS)
                out->assign(buffer.data());
            return rc;
        };
        // Any value but SUCCESS will do: it sends a name without a UTF-8 form straight to the
        // plain one.
        int32_t rc = -1;
        if (utf8 != nullptr)
            rc = convert(utf8, EM_TP_ENCODING_UTF8);
        // A UTF-8 form that fails to convert is not an error yet. *out is assigned only on
        // success, so the plain form starts from an unchanged *out.
        if (rc != SUCCESS) {
            if (plain == nullptr)
                return EM_TP_ERR_MALFORMED;
            rc = convert(plain, own);
            if (rc != SUCCESS)
                return rc;
        }
    }
    // Equality is refused because the terminator needs a byte: with a limit of 504 the longest
    // name has 503 bytes.
    if (out->size() >= limit)
        return EM_TP_ERR_BUFFER_TOO_SHORT;
    // A name becomes a file or folder name on the device: one plain
    // component, never a path of its own.
    if (!em_is_plain_component(out->c_str(), static_cast<uint32_t>(out->size())))
        return EM_TP_ERR_MALFORMED;
    return SUCCESS;
}

int32_t seed_title(const BC_VALUE &info, int32_t mode, uint32_t own, std::string *title)
{
    return convert_name(info.get("name", BC_STR), info.get("name.utf-8", BC_STR), mode, own, EM_TP_TITLE_BUFFER,
                        title);
}

// The path list of a file in the mode's encoding.
int32_t torrent_parser_file_path(const BC_VALUE &dict, int32_t mode, uint32_t own, std::vector<std::string> *parts)
{
    const BC_VALUE *plain = dict.get("path", BC_LIST);
    const BC_VALUE *utf8 = dict.get("path.utf-8", BC_LIST);
    // The plain path is required in every mode, even when only the UTF-8 names are wanted, because
    // its length drives the loop below.
    if (plain == nullptr || plain->list.empty())
        return EM_TP_ERR_MALFORMED;
    if (mode == EM_TP_MODE_UTF8_ONLY && utf8 == nullptr)
        return EM_TP_ERR_NO_UTF8_NAME;
    // Elements are paired by position, so a UTF-8 list of another length cannot be matched and is
    // ignored. In EM_TP_MODE_UTF8_ONLY convert_name then reports EM_TP_ERR_NO_UTF8_NAME.
    if (utf8 != nullptr && utf8->list.size() != plain->list.size())
        utf8 = nullptr;
    parts->clear();
    for (size_t i = 0; i < plain->list.size(); ++i) {
        const BC_VALUE *p = plain->list[i].get();
        const BC_VALUE *u = utf8 != nullptr ? utf8->list[i].get() : nullptr;
        if (p->kind != BC_STR || (u != nullptr && u->kind != BC_STR))
            return EM_TP_ERR_MALFORMED;
        const bool last = i + 1 == plain->list.size();
        std::string name;
        // The last element is the file name, those before it are folders. The + 1 is for the
        // terminator, so a folder may have up to EM_TP_DIR_MAX bytes.
        const int32_t rc = convert_name(p, u, mode, own, last ? EM_TP_NAME_BUFFER : EM_TP_DIR_MAX + 1, &name);
        if (rc != SUCCESS)
            return rc;
        parts->push_back(name);
    }
    return SUCCESS;
}

char *torrent_parser_copy_text(const std::string &text)
{
    auto *p = new (std::nothrow) char[text.size() + 1];
    if (p != nullptr)
        std::memcpy(p, text.c_str(), text.size() + 1);
    return p;
}

// State handed from the pre-parse to the full parse. `seed` is a plain pointer that this struct
// does not free, and `filled` counts the entries whose names are allocated.
struct SeedBuild {
    EM_TORRENT_SEED_INFO *seed = nullptr;
    uint32_t capacity = 0;
    uint32_t filled = 0;
    int32_t mode = 0;
    uint32_t own = 0;
    std::string title;
};

// Frees the names of the entries filled so far and empties them.
void clear_entries(SeedBuild &b)
{
    // Entries are reset as well as freed, so that a later release finds null pointers instead of
    // freed ones.
    for (uint32_t i = 0; i < b.filled; ++i) {
        EM_TORRENT_FILE_INFO &e = b.seed->file_info_array[i];
        delete[] e.file_name;
        delete[] e.file_path;
        e = EM_TORRENT_FILE_INFO{};
    }
    b.filled = 0;
    // The running total is also the next file's offset, so it has to restart together with the
    // count.
    b.seed->file_total_size = 0;
}

int32_t fill_entry(SeedBuild &b, const std::string &name, const std::string &dir, uint64_t size)
{
    // The capacity comes from an earlier read of the file. If the second read yields more file
    // dictionaries, the parse ends here instead of writing past the array.
    if (b.filled >= b.capacity)
        return EM_TP_ERR_MALFORMED;
    EM_TORRENT_FILE_INFO &e = b.seed->file_info_array[b.filled];
    e.file_index = b.filled;
    e.file_name = torrent_parser_copy_text(name);
    e.file_path = torrent_parser_copy_text(dir);
    // Either copy may have failed; delete[] accepts the null one. The entry is emptied and not
    // counted, so neither clear_entries nor the release frees it again.
    if (e.file_name == nullptr || e.file_path == nullptr) {
        delete[] e.file_name;
        delete[] e.file_path;
        e = EM_TORRENT_FILE_INFO{};
        return MW_ERR_OUT_OF_MEMORY;
    }
    e.file_name_len = static_cast<uint32_t>(name.size());
    e.file_path_len = static_cast<uint32_t>(dir.size());
    // Files lie back to back in the order of the torrent: sizes 100 and 50 give offsets 0 and 100
    // and a total of 150.
    e.file_offset = b.seed->file_total_size;
    e.file_size = size;
    b.seed->file_total_size += size;
    ++b.filled;
    return SUCCESS;
}

// The file-dictionary handler of the full parse.
int32_t em_tp_get_file_dict_info(SeedBuild &b, const BC_VALUE &dict)
{
    const BC_VALUE *length = dict.get("length", BC_INT);
    if (length == nullptr)
        return EM_TP_ERR_MALFORMED;
    std::vector<std::string> parts;
    int32_t rc = torrent_parser_file_path(dict, b.mode, b.own, &parts);
    if (rc != SUCCESS)
        return rc;
    // All elements but the last are folders. With the title "T", the path "a", "b", "c.txt" gives
    // the folder part "a/b/", the file path "T/a/b/" and the name "c.txt".
    std::string dir_part;
    for (size_t i = 0; i + 1 < parts.size(); ++i)
        dir_part += parts[i] + "/";
    // Each folder was checked on its own; this limits their sum with the slashes. The title is not
    // counted.
    if (dir_part.size() > EM_TP_DIR_MAX)
        return EM_TP_ERR_BUFFER_TOO_SHORT;
    return fill_entry(b, parts.back(), b.title + "/" + dir_part, length->integer);
}

// The full parse of a torrent (SHA-1 of the info value on, piece hashes
// skipped): each file dictionary fills the next entry of b as soon as it is
// complete. The top level must be a dictionary with an "info" dictionary; a
// "length" directly in "info" makes a single-file torrent whose one file is
// the title. The info hash goes to info_hash.
int32_t em_tp_parse_seed(const char *path, SeedBuild &b, uint8_t (&info_hash)[20])
{
    std::unique_ptr<BC_VALUE> top;
    // The handler refers to b, which outlives the parser, and needs b.title, b.own and b.mode to
    // be set before the parse starts.
    BcParser full(EM_TP_PARSE_BUFFER, false, true,
                  [&b](const BC_VALUE &dict) { return em_tp_get_file_dict_info(b, dict); });
    int32_t rc = full.attach(path);
    if (rc == SUCCESS)
        rc = full.parse(&top);
    if (rc != SUCCESS)
        return rc;
    const BC_VALUE *info = top->kind == BC_DICT ? top->get("info", BC_DICT) : nullptr;
    if (info == nullptr || !full.info_hashed())
        return EM_TP_ERR_MALFORMED;
    // Tested only after the whole parse, as "length" may come after other keys of "info" and
    // entries may already have been filled by then.
    if (const BC_VALUE *length = info->get("length", BC_INT)) {
        // A single-file torrent: the one file is the title. Files its
        // "info" also lists are dropped whole.
        clear_entries(b);
        rc = fill_entry(b, b.title, std::string(), length->integer);
    } else if (b.filled == 0) {
        rc = EM_TP_ERR_MALFORMED;
    }
    if (rc == SUCCESS)
        std::memcpy(info_hash, full.info_hash(), sizeof info_hash);
    return rc;
}

}  // namespace

int32_t em_init_tp_module()
{
    g_default_mode.store(EM_TP_MODE_GBK);
    return SUCCESS;
}

int32_t em_uninit_tp_module() { return SUCCESS; }

int32_t em_tp_set_default_switch_mode(int32_t mode)
{
    if (mode < 0 || mode > EM_TP_MODE_DEFAULT)
        return EM_TP_ERR_BAD_MODE;
    g_default_mode.store(mode);
    return SUCCESS;
}

int32_t em_tp_get_encoding_str(const char *text, uint32_t len, uint32_t from, uint32_t to, char *buffer,
                               uint32_t size)
{
    if (text == nullptr || buffer == nullptr || size == 0)
        return MW_ERR_INVALID_ARGUMENT;
    // Zeroing the whole buffer first guarantees the terminator for the plain copy, which writes at
    // most size - 1 bytes.
    std::memset(buffer, 0, size);
    if (from == to || len == 0) {
        std::memcpy(buffer, text, std::min(len, size - 1));
        return SUCCESS;
    }
    uint32_t out = size;
    if (from == EM_TP_ENCODING_GBK && to == EM_TP_ENCODING_UTF8)
        return mw_any_format_to_utf8(text, len, buffer, &out) >= 0 && len > 0 ? SUCCESS : EM_TP_ERR_TO_UTF8;
    if (from == EM_TP_ENCODING_UTF8 && to == EM_TP_ENCODING_GBK)
        return mw_utf8_2_gbk(text, len, buffer, &out) == 0 ? SUCCESS : EM_TP_ERR_UTF8_TO_GBK;
    if (from == EM_TP_ENCODING_UTF8 && to == EM_TP_ENCODING_BIG5)
        return mw_utf8_2_big5(text, len, buffer, &out) == 0 ? SUCCESS : EM_TP_ERR_UTF8_TO_BIG5;
    if (from == EM_TP_ENCODING_BIG5 && to == EM_TP_ENCODING_UTF8)
        return mw_big5_2_utf8(text, len, buffer, &out) == 0 ? SUCCESS : EM_TP_ERR_BIG5_TO_UTF8;
    // There is no direct conversion between GBK and Big5, so such a pair fails with its own code.
    // A GBK torrent read in Big5 mode therefore needs UTF-8 names.
    if (from == EM_TP_ENCODING_GBK && to == EM_TP_ENCODING_BIG5)
        return EM_TP_ERR_GBK_TO_BIG5;
    return EM_TP_ERR_BIG5_TO_GBK;
}

void em_tp_release_seed_info(EM_TORRENT_SEED_INFO *seed)
{
    if (seed == nullptr)
        return;
    // A null array is skipped, so a seed whose array could not be allocated can be released too.
    // file_num must already be set, or the names of the entries leak.
    if (seed->file_info_array != nullptr) {
        for (uint32_t i = 0; i < seed->file_num; ++i) {
            delete[] seed->file_info_array[i].file_name;
            delete[] seed->file_info_array[i].file_path;
        }
        delete[] seed->file_info_array;
    }
    delete seed;
}

int32_t em_tp_get_seed_info(const char *path, int32_t mode, EM_TORRENT_SEED_INFO **seed_info)
{
    if (seed_info == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    *seed_info = nullptr;
    if (mode < 0 || mode > EM_TP_MODE_DEFAULT)
        return EM_TP_ERR_BAD_MODE;
    mode = resolve_mode(mode);

    // Pre-parse: the number of files, the encoding and the title (the file
    // entries name the title, and a torrent's files come before its name).
    SeedBuild b;
    b.mode = mode;
    uint32_t files = 0;
    {
        // The inner scope closes the file and frees the tree before the second pass opens the file
        // again. Only b and the count survive it.
        BcParser pre(EM_TP_PARSE_BUFFER, true, false, nullptr);
        int32_t rc = pre.attach(path);
        std::unique_ptr<BC_VALUE> top;
        if (rc == SUCCESS)
            rc = pre.parse(&top);
        if (rc != SUCCESS)
            return rc;
        if (top->kind != BC_DICT || top->get("info", BC_DICT) == nullptr)
            return EM_TP_ERR_MALFORMED;
        b.own = own_encoding(*top);
        rc = seed_title(*top->get("info", BC_DICT), mode, b.own, &b.title);
        if (rc != SUCCESS)
            return rc;
        files = pre.length_keys();
    }

    b.seed = new (std::nothrow) EM_TORRENT_SEED_INFO{};
    if (b.seed == nullptr)
        return MW_ERR_OUT_OF_MEMORY;
    b.capacity = files;
    // At least one element is allocated even for a count of zero. The braces null all the name
    // pointers, which the cleanup paths depend on.
    b.seed->file_info_array = new (std::nothrow) EM_TORRENT_FILE_INFO[files == 0 ? 1 : files]{};
    if (b.seed->file_info_array == nullptr) {
        em_tp_release_seed_info(b.seed);
        return MW_ERR_OUT_OF_MEMORY;
    }

    // The full parse: file dictionaries become entries as they complete.
    const int32_t rc = em_tp_parse_seed(path, b, b.seed->info_hash);
    // Set before the error check, because em_tp_release_seed_info frees only the names of the
    // first file_num entries.
    b.seed->file_num = b.filled;
    if (rc != SUCCESS) {
        em_tp_release_seed_info(b.seed);
        return rc;
    }
    // convert_name limited the title to 503 bytes and the seed was zeroed on creation, so the text
    // stays terminated without an extra write.
    std::memcpy(b.seed->title_name, b.title.data(), b.title.size());
    b.seed->title_name_len = static_cast<uint32_t>(b.title.size());
    b.seed->encoding = b.own;
    *seed_info = b.seed;
    return SUCCESS;
}
