// The records a logic module fills to ask the data pump for something, the
// pump's own queued request, and the four callback interfaces through which
// the modules hear the outcome. A module fills a record on its stack and hands
// it over by reference; the pump keeps a copy, so the module's record may go
// as soon as the request call returns.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

namespace CVWX {

class IXmlCBTarget;
class IRDCBTarget;
class IRCCBTarget;
class IJSONCBTarget;

// How an answer is parsed as XML: kind and param come back as the first two
// arguments of every XML callback; a null target means no XML parse.
struct XMLParams {
    int kind = 0;
    IXmlCBTarget *target = nullptr;
    void *param = nullptr;
};

// Laid out like XMLParams; only the target is used.
struct JSONParams {
    int kind = 0;
    IJSONCBTarget *target = nullptr;
    void *param = nullptr;
};

// One receive buffer of an in-memory answer.
struct SB_NODE {
    uint8_t *buf = nullptr;
    unsigned size = 0; // capacity
    unsigned len = 0;  // bytes received into it
};

// The receive buffers of a stream or commit request: lent to the HTTP client
// one after the other, kept in arrival order once filled, and joined once
// at delivery. Every node belongs to the record that made it; a copy of a
// record starts with no buffers of its own.
class SBBuffers {
public:
    SBBuffers() = default;
    SBBuffers(const SBBuffers &) {}
    SBBuffers &operator=(const SBBuffers &) { return *this; }
    ~SBBuffers();

    // A node with a zero-filled buffer of size bytes, made the current node;
    // null when memory runs out.
    SB_NODE *createBufferNode(unsigned size);
    SB_NODE *getSBListNode() const { return curNode; }
    // Appends a filled node to the list.
    void setSBListNode(SB_NODE *node);
    // Joins the first len bytes of every listed node, in list order, into
    // one block of dataLen bytes (never more), frees every node and returns
    // the block (null only when memory runs out).
    uint8_t *collectBuffers();

    SB_NODE *curNode = nullptr;  // lent to the HTTP client
    std::vector<SB_NODE *> nodes; // filled, in arrival order
    uint8_t *data = nullptr;      // the joined answer
    unsigned dataLen = 0;         // bytes received in all

private:
    void freeNodes();
    std::vector<SB_NODE *> m_made; // every node made and not yet freed
};

// A file request: the answer is saved as folder/fileName.
struct RFParams {
    std::string url;          // an empty address is refused
    std::string folder;       // made with its missing parents by the request
    std::string fileName;
    std::string extraHeaders; // header lines, each ending in CR LF; the pump puts If-Modified-Since here
    int timeout = 10;         // not used: file requests are sent with 30 s
    bool useLastModified = true;
    bool gzip = true;         // accept a gzip body; after the header, whether the body is gzip
    bool useTempFile = false; // download to "<name>.cvtmp", put in place at delivery
    bool force = false;       // download even when the local copy is fresh
    int reqId = -1;
    void *context = nullptr;
    IRDCBTarget *rdTarget = nullptr;
    XMLParams xmlParams;
    bool isJson = false;
    JSONParams jsonParams;
};

// A stream request: the answer is kept in memory and parsed as XML.
struct RSParams : SBBuffers {
    std::string url;
    int timeout = 30;
    int reqId = -1;
    void *context = nullptr;
    IRDCBTarget *rdTarget = nullptr;
    XMLParams xmlParams;
};

// A commit request: an HTTP POST of body, its answer kept in memory and
// parsed as XML or, with isJson, as JSON.
struct RCParams : SBBuffers {
    std::string url;
    int timeout = 10; // not used by the pump
    int reqId = -1;
    void *context = nullptr;
    std::string body;
    std::string extraHeaders;
    IRCCBTarget *rcTarget = nullptr;
    XMLParams xmlParams;
    bool isJson = false;
    JSONParams jsonParams;
};

enum {
    CV_REQ_PARSED_FILE = 1,
    CV_REQ_PLAIN_FILE = 2,
    CV_REQ_STREAM = 3,
    CV_REQ_COMMIT = 4,
};

// The pump's queued request; it owns the copy of the caller's record.
struct _RAParamsType {
    _RAParamsType() = default;
    _RAParamsType(const _RAParamsType &) = delete;
    _RAParamsType &operator=(const _RAParamsType &) = delete;
    ~_RAParamsType();

    // The same request: for the first of rf, rs, rc set here, the other
    // holds the same pointer; two records with none set are the same.
    bool operator==(const _RAParamsType &other) const;

    int type = 0;
    int priority = -1;
    int result = -1; // 0, 304, -1 (failure found by the pump) or the HTTP client's code
    bool started = false;
    uint64_t contentLength = 0;
    RFParams *rf = nullptr;
    RSParams *rs = nullptr;
    RCParams *rc = nullptr;
    std::string owner;

    // The pump's own bookkeeping.
    bool inFlight = false;   // started by the worker and counted among the outstanding requests
    bool discarded = false;  // dropped while running: freed at its end, never delivered
    char lastModified[64] = {}; // the answer's Last-Modified, stored once the file is in place
    // The completion, XML and JSON targets, each as given and as the whole
    // object it is part of (a module hands itself over as one base and is
    // dropped by its own address), noted when the request is accepted.
    const void *targets[6] = {};
};

// ---- Callback interfaces ----

class IRDCBTarget {
public:
    virtual void RDDoneProc(int /*reqId*/, void * /*context*/, int /*result*/) {}

protected:
    ~IRDCBTarget() = default;
};

class IXmlCBTarget {
public:
    // An element starts: its parent's context and tag, its depth (0 for the
    // root) and name; stores the element's own context and tag.
    virtual int XmlNodeProc(int /*kind*/, void * /*param*/, void * /*parentContext*/, int /*parentTag*/,
                            int /*depth*/, const char * /*name*/, void ** /*context*/, int * /*tag*/) {
        return 0;
    }
    virtual int XmlNodeEndProc(int /*kind*/, void * /*param*/, void * /*context*/, int /*tag*/, int /*depth*/,
                               const char * /*name*/) {
        return 0;
    }
    virtual int XmlAttrProc(int /*kind*/, void * /*param*/, void * /*context*/, int /*tag*/, int /*depth*/,
                            const char * /*name*/, const char * /*value*/) {
        return 0;
    }
    virtual int XmlValueProc(int /*kind*/, void * /*param*/, void * /*context*/, int /*tag*/, int /*depth*/,
                             const char * /*text*/) {
        return 0;
    }
    virtual int XmlDoneProc(int /*kind*/, void * /*param*/, int /*result*/) { return 0; }

protected:
    ~IXmlCBTarget() = default;
};

// A commit target that is destroyed drops its requests from the pump: no
// callback reaches it afterwards.
class IRCCBTarget {
public:
    virtual ~IRCCBTarget();
    virtual void RCDoneProc(int /*reqId*/, void * /*context*/, int /*result*/) {}
};

class IJSONCBTarget {
public:
    virtual int JSONParseDone(int /*reqId*/, bool /*ok*/, const Json::Value & /*value*/) { return 0; }

protected:
    ~IJSONCBTarget() = default;
};

} // namespace CVWX
