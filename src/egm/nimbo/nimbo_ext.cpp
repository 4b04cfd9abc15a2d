// Screenshots, play addresses and the member's cloud space (the binary
// user-info request, AES-encrypted).
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "common/common/aes.h"
#include "common/common/byte_cursor.h"
#include "common/common/errcode.h"
#include "common/common/md5.h"
#include "common/interface/device_info.h"
#include "common/interface/os_fs.h"
#include "egm/em_asyn_frame/em_asyn_frame.h"
#include "egm/em_common/em_errcode.h"
#include "egm/nimbo/nimbo_internal.h"

namespace {

// Runs three kinds of cloud request: pictures for a list of gcids, play addresses for one file,
// and the member's space. A handler copies what it needs from the request, builds a body and hands
// an action to nb_post_req; the matching completion step later reads the answer file, deletes it
// and reports. A screenshot request goes on into one download per picture, and an NB_SHOT shared
// by those actions counts them until the last one triggers the callback. The space request has no
// callback: its answer lands in the module record, where nimbo_get_space reads it.
constexpr uint32_t USER_INFO_VERSION = 10;
// Three 32-bit words stay unencrypted: the version, the sequence number and the encrypted length.
constexpr uint32_t PLAIN_HEAD = 12;
constexpr uint32_t AES_BLOCK = 16;
constexpr uint16_t USER_INFO_WORD = 16;
constexpr uint32_t ANSWER_MAX = 1048576;


// Used both to test whether a picture is already there and as the download's target, so the two
// agree on the name. The slot indexes the requested gcids, not the answer's pictures.
std::string picture_path(const NB_SHOT &shot, uint32_t slot)
{
    return shot.folder + "/" + nb_hex_id(&shot.gcids[slot * NB_ID_SIZE]) + ".jpg";
}

void screenshot_callback(const NB_SHOT &shot)
{
    if (shot.req.callback == nullptr)
        return;
    t_enb_screenshot_result result{};
    result.action_id = shot.action_id;
    result.user_data = shot.req.user_data;
    std::snprintf(result.folder, sizeof result.folder, "%s", shot.folder.c_str());
    result.picture_kind = shot.req.picture_kind;
    result.gcid_count = shot.req.gcid_count;
    result.gcids = shot.gcids.data();
    result.results = shot.results.data();
    shot.req.callback(&result);
}

// Every gcid not saved yet takes the code.
void fail_unsaved(NB_SHOT &shot, int32_t code)
{
    for (int32_t &r : shot.results)
        if (r != 0)
            r = code;
}

// The key is the MD5 of bytes 0 to 7, the version and the sequence number. Byte 8 onward stays out
// of it, so the length can be written there after encryption without changing the key.
void aes_key(const char *packet, AES_STATE *state)
{
    MD5_STATE md5;
    md5_initialize(&md5);
    md5_update(&md5, reinterpret_cast<const uint8_t *>(packet), 8);
    uint8_t key[MD5_DIGEST_SIZE];
    md5_finish(&md5, key);
    aes_init(state, sizeof key, key);
}

bool read_answer_file(const std::string &path, std::string *out)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    char chunk[4096];
    size_t n = 0;
    bool ok = true;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        out->append(chunk, n);
        if (out->size() > ANSWER_MAX) {
            ok = false;
            break;
        }
    }
    std::fclose(f);
    return ok;
}

}  // namespace

// ---- Screenshots -------------------------------------------------------------------------------

int32_t nimbo_get_screenshot(void *arg)
{
    auto *para = static_cast<EM_POST_PARA *>(arg);
    const auto *req = static_cast<const t_enb_screenshot_req *>(para->arg[0].cptr);
    auto *action_id = static_cast<uint32_t *>(para->arg[1].ptr);
    if (!nb_is_logined())
        return em_post_para_answer(arg, EGM_ERR_NOT_INIT);
    auto shot = std::make_shared<NB_SHOT>();
    // This copies only the struct: gcids and folder still point at the caller's memory, which is
    // why both are copied into the shot next and read from there later.
    shot->req = *req;
    shot->gcids.assign(req->gcids, req->gcids + static_cast<size_t>(req->gcid_count) * NB_ID_SIZE);
    shot->folder.assign(req->folder, strnlen(req->folder, NB_NAME_SIZE - 1));
    const int32_t writable = mw_test_path_writable(shot->folder.c_str());
    if (writable != SUCCESS)
        return em_post_para_answer(arg, writable);
    // Minus one means not saved yet and 0 means on disk; the codes later decide which gcids are
    // asked for and matched. to_fetch is what the server's list must count: 5 gcids with 2
    // pictures present leave 3.
    shot->results.assign(req->gcid_count, -1);
    shot->to_fetch = req->gcid_count;
    if (req->overwrite == 0) {
        for (uint32_t i = 0; i < req->gcid_count; ++i) {
            if (mw_file_exist(picture_path(*shot, i).c_str()) != 0) {
                shot->results[i] = 0;
                --shot->to_fetch;
            }
        }
    }
    if (req->gcid_count == 0 || shot->to_fetch == 0)
        return em_post_para_answer(arg, EGM_ERR_FILE_EXISTS);
    std::string lines = "\t\t<Content section_type=\"" + std::to_string(nb_mgr().section_type) +
                        "\"/>\r\n\t\t<Gcidlist>\r\n";
    // A gcid line takes 56 bytes, so 292 of them would use 16352 of the body's 16384 bytes and
    // leave too little for the envelope; a request that long is refused.
    for (uint32_t i = 0; i < req->gcid_count; ++i)
        if (shot->results[i] != 0)
            lines += "<Gcid  g=\"" + nb_hex_id(&shot->gcids[i * NB_ID_SIZE]) + "\" />\r\n";
    lines += "</Gcidlist>\r\n";
    auto a = std::make_unique<NB_ACTION>();
    a->kind = NB_KIND_SCREENSHOT;
    a->compress = true;
    a->shot = shot;
    // Room for every gcid line, or nothing is sent.
    if (nb_build_xml_body(a.get(), "screenshot_req", lines) != 0 || nb_compress_body(a.get()) != 0)
        return em_post_para_answer(arg, -1);
    uint32_t id = 0;
    const int32_t rc = nb_post_req(std::move(a), nb_play_server(), &id);
    if (rc == SUCCESS) {
        shot->action_id = id;
        *action_id = id;
    }
    return em_post_para_answer(arg, rc);
}

// The answer either ends the request with one callback or starts the picture downloads, and then
// the callback is left to nb_complete_picture. The shot is shared, so it outlives this action for
// as long as a picture action holds it.
void nb_complete_screenshot(std::unique_ptr<NB_ACTION> a)
{
    std::shared_ptr<NB_SHOT> shot = a->shot;
    if (a->transport == 0)
        nb_parse_xml_file(a.get(), nullptr);
    nb_delete_answer(*a);
    int32_t result = a->transport;
    // A refused answer sets both numbers, so a server result of 5 is reported as 10.
    if (result == 0 && (a->status != 0 || a->element_error != 0))
        result = a->status + a->element_error;
    if (result != 0) {
        fail_unsaved(*shot, result);
        screenshot_callback(*shot);
        return;
    }
    // Pictures the server refused keep its answer in their gcid's slot.
    bool any_ok = false;
    for (const NB_PICTURE &pic : shot->pictures) {
        if (pic.ret != 0 && pic.slot >= 0)
            shot->results[pic.slot] = pic.ret;
        any_ok = any_ok || pic.ret == 0;
    }
    if (!any_ok) {
        screenshot_callback(*shot);
        return;
    }
    // A picture whose post fails is not counted in started, and its slot stays at -1 while the
    // others run. started has to be complete before nb_complete_picture compares finished with it.
    for (uint32_t i = 0; i < shot->pictures.size(); ++i) {
        const NB_PICTURE &pic = shot->pictures[i];
        if (pic.ret != 0 || pic.slot < 0)
            continue;
        nb_mgr().section_type = pic.section_type;
        auto picture = std::make_unique<NB_ACTION>();
        picture->kind = NB_KIND_PICTURE;
        picture->is_get = true;
        picture->shot = shot;
        picture->picture = i;
        picture->path = picture_path(*shot, static_cast<uint32_t>(pic.slot));
        if (nb_post_req(std::move(picture), pic.url, nullptr) == SUCCESS)
            ++shot->started;
    }
    if (shot->started == 0) {
        fail_unsaved(*shot, EGM_NB_ERR_NO_DOWNLOAD);
        screenshot_callback(*shot);
    }
}

// Stores one download's result in its gcid's slot; the last one to finish calls back for the whole
// request. A picture that came through stays in the folder, since its answer file is the picture
// itself.
void nb_complete_picture(std::unique_ptr<NB_ACTION> a)
{
    NB_SHOT &shot = *a->shot;
    const NB_PICTURE &pic = shot.pictures[a->picture];
    // A picture that failed leaves no file behind.
    if (a->transport != 0)
        nb_delete_answer(*a);
    shot.results[pic.slot] = a->transport;
    ++shot.finished;
    if (shot.finished == shot.started)
        screenshot_callback(shot);
}

// ---- Play addresses ------------------------------------------------------------------------------

int32_t nimbo_get_vod_url(void *arg)
{
    auto *para = static_cast<EM_POST_PARA *>(arg);
    const auto *req = static_cast<const t_enb_get_vod_req *>(para->arg[0].cptr);
    auto *action_id = static_cast<uint32_t *>(para->arg[1].ptr);
    if (!nb_is_logined())
        return em_post_para_answer(arg, EGM_ERR_NOT_INIT);
    auto a = std::make_unique<NB_ACTION>();
    a->kind = NB_KIND_PLAY_URL;
    a->compress = true;
    a->vod_req = *req;
    // The value sent is kept because it also decides which element of the answer is read.
    a->video_type = req->video_type == 2 || req->video_type == 4 ? req->video_type : 1;
    char line[512];
    std::snprintf(line, sizeof line,
                  "\t\t<content gcid=\"%s\" cid=\"%s\" dev_width=\"%u\" dev_hight=\"%u\" section_type=\"%d\" "
                  "filesize=\"%llu\" max_fpfile_num=\"%u\" video_type=\"%u\" />\r\n",
                  nb_hex_id(req->gcid).c_str(), nb_hex_id(req->cid).c_str(), req->dev_width, req->dev_hight,
                  nb_mgr().section_type, static_cast<unsigned long long>(req->file_size), req->max_fpfile_num,
                  a->video_type);
    if (nb_build_xml_body(a.get(), "getplayurl_req", line) != 0 || nb_compress_body(a.get()) != 0)
        return em_post_para_answer(arg, -1);
    return em_post_para_answer(arg, nb_post_req(std::move(a), nb_play_server(), action_id));
}

void nb_complete_play_url(std::unique_ptr<NB_ACTION> a)
{
    const int32_t read_error = a->transport == 0 ? nb_parse_xml_file(a.get(), nullptr) : 0;
    nb_delete_answer(*a);
    // The answer's fields come from the action, the ids from the request. segments points into the
    // action, which is freed when this step returns, so the list ends with the callback.
    t_enb_get_vod_result result = a->vod;
    result.action_id = a->request_id;
    result.user_data = a->vod_req.user_data;
    result.result = nb_list_result(*a, read_error);
    if (result.result == 0) {
        std::memcpy(result.cid, a->vod_req.cid, NB_ID_SIZE);
        std::memcpy(result.gcid, a->vod_req.gcid, NB_ID_SIZE);
        result.segment_count = static_cast<uint32_t>(a->segments.size());
        result.segments = a->segments.empty() ? nullptr : a->segments.data();
    } else {
        result = t_enb_get_vod_result{};
        result.action_id = a->request_id;
        result.user_data = a->vod_req.user_data;
        result.result = nb_list_result(*a, read_error);
    }
    if (a->vod_req.callback != nullptr)
        a->vod_req.callback(&result);
}

// ---- User info and cloud space ---------------------------------------------------------------------

int32_t nb_aes_encrypt(char *packet, uint32_t *len, uint32_t size)
{
    if (packet == nullptr || len == nullptr || *len < PLAIN_HEAD)
        return -1;
    // A length of 32 holds 20 plain bytes: pad 12, cipher 32, new length 44. With 32 plain bytes
    // the pad is a full 16, so the last byte is a pad value in either case.
    const uint32_t plain = *len - PLAIN_HEAD;
    const uint32_t pad = AES_BLOCK - plain % AES_BLOCK;  // always one padding block's worth
    const uint32_t cipher = plain + pad;
    if (PLAIN_HEAD + cipher > size)
        return -1;
    std::memset(packet + *len, static_cast<int>(pad), pad);
    AES_STATE state;
    aes_key(packet, &state);
    auto *data = reinterpret_cast<uint8_t *>(packet + PLAIN_HEAD);
    for (uint32_t at = 0; at < cipher; at += AES_BLOCK)
        aes_cipher(&state, data + at, data + at);
    ByteWriter(packet + 8, 4).u32(cipher);
    *len = PLAIN_HEAD + cipher;
    return 0;
}

int32_t nb_aes_decrypt(char *packet, uint32_t *len)
{
    if (packet == nullptr || len == nullptr || *len <= PLAIN_HEAD || (*len - PLAIN_HEAD) % AES_BLOCK != 0)
        return -1;
    AES_STATE state;
    aes_key(packet, &state);
    auto *data = reinterpret_cast<uint8_t *>(packet + PLAIN_HEAD);
    const uint32_t cipher = *len - PLAIN_HEAD;
    for (uint32_t at = 0; at < cipher; at += AES_BLOCK)
        aes_invcipher(&state, data + at, data + at);
    // The last decrypted byte says how much to drop: a length of 44 with a pad of 12 comes back as
    // 32. The data was decrypted in place, so a refused packet is not restored.
    const uint8_t pad = data[cipher - 1];
    if (pad < 1 || pad > AES_BLOCK)
        return -1;
    *len -= pad;
    return 0;
}

int32_t nb_read_user_info_answer(const char *data, uint32_t len, uint64_t *total, uint64_t *available)
{
    // The outputs are written after the last field was read within bounds, so a short or refused
    // answer leaves them as they were. A result counts only when its four bytes were there.
    ByteReader r(data, len);
    // The 20-byte head; the result; a message of n bytes, skipped.
    r.skip(20);
    const uint32_t result = r.u32();
    if (r.ok() && result != 0)
        return static_cast<int32_t>(result);
    r.skip(r.text_len());
    r.u32();
    const uint64_t total_space = r.u64();
    r.skip(2 * 8 + 2 + 2 * 4);
    r.skip(r.text_len());
    const uint64_t available_space = r.u64();
    if (!r.ok())
        return EGM_ERR_BUFFER_TOO_SHORT;
    *total = total_space;
    *available = available_space;
    return 0;
}

// Needs a login and a jump key. The head must come first, because the key is made from its first 8
// bytes and encryption starts at byte 12. The sequence number moves on even when the request then
// fails.
int32_t nb_get_user_info_req()
{
    NB_MGR &m = nb_mgr();
    if (!nb_is_logined())
        return -1;
    if (m.jump_key_len == 0)
        return EGM_NB_ERR_NO_JUMPKEY;
    auto a = std::make_unique<NB_ACTION>();
    a->kind = NB_KIND_USER_INFO;
    a->body.assign(NB_BUFFER_SIZE, 0);
    ByteWriter w(a->body.data(), static_cast<uint32_t>(a->body.size()));
    w.u32(USER_INFO_VERSION);
    w.u32(m.seq++);
    w.u32(0);  // the encrypted length, written by the encryption
    w.u32(get_product_flag());
    w.u16(0);
    w.u16(USER_INFO_WORD);
    w.text(m.jump_key, m.jump_key_len);
    w.u64(m.user_id);
    w.u8(static_cast<uint8_t>(m.vip_level));
    uint32_t len = w.written();
    if (!w.ok() || nb_aes_encrypt(a->body.data(), &len, static_cast<uint32_t>(a->body.size())) != 0)
        return -1;
    a->body_len = len;
    const int32_t rc = nb_post_req(std::move(a), nb_service_server(), nullptr);
    if (rc == SUCCESS)
        m.user_info_running = true;
    return rc;
}

// The old space figures are kept when anything fails, and the failure goes no further than this
// step. The running flag is cleared first, whatever the outcome, or nimbo_get_space would stay
// busy.
void nb_complete_user_info(std::unique_ptr<NB_ACTION> a)
{
    NB_MGR &m = nb_mgr();
    m.user_info_running = false;
    int32_t result = a->transport;
    uint64_t total = 0;
    uint64_t available = 0;
    if (result == 0) {
        std::string packet;
        if (!read_answer_file(a->path, &packet)) {
            result = -1;
        } else {
            uint32_t len = static_cast<uint32_t>(packet.size());
            result = nb_aes_decrypt(packet.data(), &len);
            if (result == 0)
                result = nb_read_user_info_answer(packet.data(), len, &total, &available);
        }
    }
    if (result == 0 && a->status != 0 && a->status != 200)
        result = a->status;
    nb_delete_answer(*a);
    if (result == 0) {
        m.total_space = total;
        m.available_space = available;
    }
}

int32_t nimbo_set_jumpkey(void *arg)
{
    auto *para = static_cast<EM_POST_PARA *>(arg);
    const auto *key = static_cast<const char *>(para->arg[0].cptr);
    const auto len = static_cast<uint32_t>(para->arg[1].u64);
    if (len > NB_JUMPKEY_MAX)
        return em_post_para_answer(arg, -1);
    NB_MGR &m = nb_mgr();
    // The key may fill all 512 bytes and then has no terminator, so jump_key_len is its sole
    // measure. A length of 0 clears the key, and the request below then sends nothing.
    std::memset(m.jump_key, 0, sizeof m.jump_key);
    std::memcpy(m.jump_key, key, len);
    m.jump_key_len = len;
    nb_get_user_info_req();  // its failure is not the caller's
    return em_post_para_answer(arg, SUCCESS);
}

int32_t nimbo_get_space(void *arg)
{
    auto *para = static_cast<EM_POST_PARA *>(arg);
    auto *total = static_cast<uint64_t *>(para->arg[0].ptr);
    auto *available = static_cast<uint64_t *>(para->arg[1].ptr);
    NB_MGR &m = nb_mgr();
    // Busy is tested first, so old figures are not given out while new ones are on their way. A
    // total of 0 is taken as no answer yet.
    if (m.user_info_running)
        return em_post_para_answer(arg, EGM_ERR_BUSY);
    if (m.total_space == 0)
        return em_post_para_answer(arg, EGM_NB_ERR_NO_SPACE_YET);
    *total = m.total_space;
    *available = m.available_space;
    return em_post_para_answer(arg, SUCCESS);
}
