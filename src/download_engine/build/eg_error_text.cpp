// Short texts for the error codes a caller of the engine meets: the engine's
// own codes, those of the runtime and modules below it that pass through,
// system error numbers, and HTTP statuses that pass through as codes.
#include <cstring>

#include "common/asyn_frame/msg.h"
#include "common/common/errcode.h"
#include "download_engine/build/eg_interface.h"
#include "download_engine/data_manager/data_manager.h"
#include "download_engine/data_manager/file_info.h"
#include "download_engine/ftp_data_pipe/ftp_data_pipe.h"
#include "download_engine/http_data_pipe/http_data_pipe.h"
#include "download_engine/http_data_pipe/http_protocol.h"
#include "download_engine/res_query/res_query.h"
#include "download_engine/socket_proxy/tls_channel.h"

namespace {

// One row of the lookup in eg_strerror. The texts are string literals, so the pointers handed out
// stay valid for the whole run of the program and the caller must not free them.
struct ErrorText {
    int32_t code;
    const char *text;
};

// Codes below 4096 that are statuses of the data manager (a task fails with
// them) take these texts; 110 and 111 keep their system meaning (connection
// timed out, refused), which is what a task reports far more often.
constexpr ErrorText kTexts[] = {
    {102, "a block of the file kept failing its check"},
    {103, "the content id could not be computed"},
    {104, "the gcid could not be computed"},
    {105, "the downloaded file does not match its content id"},
    {106, "the downloaded file does not match its gcid"},
    {107, "the work file could not be created"},
    {108, "writing the work file failed"},
    {112, "no space left on the device"},
    {113, "reading the work file failed"},
    {MW_ERR_PEER_CLOSED, "connection closed by the server"},
    {MW_ERR_DNS_FAILED, "host name not found"},
    {MW_ERR_FILE_TOO_LARGE, "the work file is larger than the file"},
    {MW_ERR_DISK_FULL, "no space left on the device"},
    {MW_ERR_FILE_LOCKED, "already being downloaded by another process"},
    {EG_ERR_NOT_INIT, "engine not running"},
    {EG_ERR_NETWORK_DOWN, "no network"},
    {EG_ERR_NOT_SUPPORTED, "not supported"},
    {EG_ERR_TOO_MANY_TASKS, "too many tasks"},
    {EG_ERR_INVALID_TASK_ID, "no such task"},
    {EG_ERR_INVALID_ARGUMENT, "invalid argument"},
    {EG_ERR_NO_FILE_TO_CONTINUE, "no unfinished download to resume"},
    {EG_ERR_INVALID_URL, "invalid URL"},
    {EG_ERR_INVALID_PATH, "invalid folder"},
    {EG_ERR_INVALID_FILE_NAME, "invalid file name"},
    {EG_ERR_NO_QUERY_KEY, "neither a content id nor a URL to download by"},
    {EG_ERR_TCID_MISMATCH, "the work file is of another content"},
    {EG_ERR_FILE_EXISTS, "file already exists"},
    {EG_ERR_WORK_FILE_CLOSING, "the previous download of this file is still closing"},
    {DM_ERR_DECIDE_FILE_NAME, "no file name could be decided"},
    {DM_ERR_OPEN_OLD_FILE, "the unfinished download cannot be resumed"},
    {FI_ERR_CFG_TRUNCATED, "the progress file is damaged (cut short)"},
    {FI_ERR_CFG_BAD_VERSION, "the progress file is damaged (unknown version)"},
    {FI_ERR_CFG_INCONSISTENT, "the progress file is damaged (its record does not hold together)"},
    {FI_ERR_BAD_FILE_NAME, "the progress file is damaged (bad file name)"},
    {FI_ERR_NAME_TAKEN, "the file name is taken"},
    {RES_QUERY_ERR_NO_SERVER, "no index server configured"},
    {HTTP_PIPE_ERR_GENERAL, "bad answer from the server (head too large, or broken body)"},
    {HTTP_PIPE_ERR_BAD_URL, "invalid URL"},
    {HTTP_PIPE_ERR_BAD_LOCATION, "bad redirect (no usable Location, or too many redirects)"},
    {HTTP_PIPE_ERR_PROXY_AUTH, "proxy authentication required (HTTP 407)"},
    {HTTP_PIPE_ERR_RANGE_NOT_SATISFIABLE, "range not satisfiable (HTTP 416)"},
    {HTTP_PIPE_ERR_WRONG_CONTENT, "the server sent something other than the file (an error page?)"},
    {HTTP_PIPE_ERR_NO_RANGE_SUPPORT, "the server ignores ranges"},
    {HTTP_PIPE_ERR_BAD_CHUNK, "bad chunked body"},
    {HTTP_PIPE_ERR_REDIRECT_TO_FTP, "redirected to an FTP address"},
    {HTTP_PIPE_ERR_SERVER_BUSY, "server busy (HTTP 502 or 503)"},
    {HTTP_ERR_BAD_STATUS_LINE, "bad answer from the server (status line)"},
    {HTTP_ERR_BAD_HEADER_LINE, "bad answer from the server (header line)"},
    {HTTP_ERR_BAD_HEADER_NUMBER, "bad answer from the server (a length past 64 bits)"},
    {HTTP_ERR_REQUEST_UNSAFE_TEXT, "control characters in the request"},
    {FTP_PIPE_ERR_LOGIN_REFUSED, "FTP login refused"},
    {FTP_PIPE_ERR_RETR_REFUSED, "the FTP server refused the file"},
    {FTP_PIPE_ERR_CWD_REFUSED, "the FTP server refused the folder"},
    {FTP_PIPE_ERR_SERVER_CLOSED, "the FTP server closed the connection"},
    {FTP_PIPE_ERR_BAD_PASV, "bad passive-mode answer from the FTP server"},
    {TLS_ERR_CONTEXT, "TLS could not be set up (CA file unreadable?)"},
    {TLS_ERR_HANDSHAKE, "TLS handshake failed"},
    {TLS_ERR_CERT_UNTRUSTED, "certificate not trusted (unknown issuer)"},
    {TLS_ERR_CERT_NAME, "certificate not issued for this host"},
    {TLS_ERR_CERT_EXPIRED, "certificate expired or not yet valid"},
    {TLS_ERR_CERT_INVALID, "certificate does not verify"},
    {TLS_ERR_PROTOCOL, "TLS protocol error"},
};

// Kept apart from ErrorText because these rows are consulted only for codes from 400 to 599, after
// kTexts has had its chance.
struct HttpReason {
    int32_t status;
    const char *text;
};

// Not a full list of statuses: one without a row, such as 418, still gets the general text of its
// class in eg_strerror. To give a status its own text, add a row here; the order of the rows does
// not matter while each status appears once.
constexpr HttpReason kHttpReasons[] = {
    {400, "HTTP 400 Bad Request"},
    {401, "HTTP 401 Unauthorized"},
    {403, "HTTP 403 Forbidden"},
    {404, "HTTP 404 Not Found"},
    {405, "HTTP 405 Method Not Allowed"},
    {406, "HTTP 406 Not Acceptable"},
    {408, "HTTP 408 Request Timeout"},
    {409, "HTTP 409 Conflict"},
    {410, "HTTP 410 Gone"},
    {411, "HTTP 411 Length Required"},
    {412, "HTTP 412 Precondition Failed"},
    {414, "HTTP 414 URI Too Long"},
    {429, "HTTP 429 Too Many Requests"},
    {451, "HTTP 451 Unavailable For Legal Reasons"},
    {500, "HTTP 500 Internal Server Error"},
    {501, "HTTP 501 Not Implemented"},
    {502, "HTTP 502 Bad Gateway"},
    {503, "HTTP 503 Service Unavailable"},
    {504, "HTTP 504 Gateway Timeout"},
    {505, "HTTP 505 HTTP Version Not Supported"},
};

}  // namespace

// Turns a code into a text and never returns null. The sources overlap in their numbers, so the
// order of the steps decides: success, the engine's table, HTTP statuses, system errors, then a
// general text. A new code whose number falls into the HTTP or system range must stand in kTexts,
// or the later steps will give it a wrong meaning.
const char *eg_strerror(int32_t code)
{
    if (code == 0)
        return "success";
    // The first matching row wins, and a match here hides the later steps. Code 113 therefore
    // reads as a failed read of the work file and not as the system's text for that number, while
    // 110 has no row among the literal numbers and can fall through to the system's words.
    for (const ErrorText &e : kTexts)
        if (e.code == code)
            return e.text;
    // Both bounds matter: 399 and 600 skip this block and, being past the system range too, end at
    // the general text.
    if (code >= 400 && code < 600) {
        for (const HttpReason &r : kHttpReasons)
            if (r.status == code)
                return r.text;
        // Reached for statuses without a row: 418 gives "HTTP client error" and 599 gives "HTTP
        // server error".
        return code < 500 ? "HTTP client error" : "HTTP server error";
    }
    // System error numbers (what the socket and file layers pass on), in
    // the system's words.
    if (code > 0 && code < 200) {
        // This glibc call returns null for a number it does not know, in which case the general
        // text below is used. Unlike strerror, it does not translate the text to the locale and
        // needs no shared buffer, so threads may call it at the same time.
        if (const char *s = strerrordesc_np(code))
            return s;
    }
    // Also the answer for negative codes, for 200 to 399, and for any large code that has no row
    // in kTexts.
    return "download failed";
}
