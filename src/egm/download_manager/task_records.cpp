/*
 * Converts task records between their structs in memory and the byte layouts they are stored in. A
 * task has a fixed part whose length fields announce the sizes of its variable parts, so the fixed
 * part has to be decoded first and the two must agree. User data is a small container of its own:
 * a header with an item count, then items that each carry a type and a length. Resources and the
 * VOD mode are turned into byte items as well. The functions keep no state between calls.
 */
#include "egm/download_manager/task_records.h"

#include <cstring>

#include "common/common/errcode.h"
#include "download_engine/build/eg_interface.h"
#include "egm/em_common/em_errcode.h"

namespace {

constexpr const char *TASK_RECORDS_COOKIE_HEAD = "Cookie:";
// Has to stay the length of the text above without its terminator, since the two are used together
// in the comparisons.
constexpr uint32_t COOKIE_HEAD_LEN = 7;
constexpr uint32_t UD_ITEM_HEAD = 4;
constexpr uint32_t TASK_RECORDS_RESOURCE_KIND_SERVER = 0;

// Reads bytes 6 and 7, so the blob must have at least 8 bytes; user_data_is_valid tests the size
// before it calls this.
uint16_t item_count(const std::vector<uint8_t> &blob) { return le_get16(blob.data() + 6); }

std::vector<uint8_t> empty_blob()
{
    std::vector<uint8_t> blob(UD_HEAD, 0);
    // FF in bytes 2 and 3 over zeroes gives the mark 0xFFFF0000 that user_data_is_valid looks for.
    // The count is still 0, so the blob is not valid until an item is appended.
    le_put16(blob.data() + 2, 0xFFFF);
    return blob;
}

}  // namespace

// Writes the fields at fixed offsets, so the stored form does not depend on the padding of the
// struct. The eigenvalue has the bytes 16 to 35, and the last field ends at byte 72.
// decode_task_info reads the same offsets, so a change has to be made in both.
void encode_task_info(const TASK_INFO &i, uint8_t out[TASK_INFO_SIZE])
{
    le_put32(out + 0, i.task_id);
    le_put16(out + 4, i.flags);
    out[6] = i.path_len;
    out[7] = i.name_len;
    le_put16(out + 8, i.url_len);
    le_put16(out + 10, i.ref_len);
    le_put32(out + 12, i.user_data_len);
    std::memcpy(out + 16, i.eigenvalue, EIGENVALUE_SIZE);
    le_put64(out + 36, i.file_size);
    le_put64(out + 44, i.downloaded_size);
    le_put32(out + 52, i.start_time);
    le_put32(out + 56, i.finish_time);
    le_put32(out + 60, i.failure_code);
    le_put32(out + 64, i.bt_file_count);
    le_put32(out + 68, i.name_eigenvalue);
}

// Takes the values as they are; the lengths among them are tested against the real data in
// decode_task_parts.
void decode_task_info(const uint8_t in[TASK_INFO_SIZE], TASK_INFO *i)
{
    i->task_id = le_get32(in + 0);
    i->flags = le_get16(in + 4);
    i->path_len = in[6];
    i->name_len = in[7];
    i->url_len = le_get16(in + 8);
    i->ref_len = le_get16(in + 10);
    i->user_data_len = le_get32(in + 12);
    std::memcpy(i->eigenvalue, in + 16, EIGENVALUE_SIZE);
    i->file_size = le_get64(in + 36);
    i->downloaded_size = le_get64(in + 44);
    i->start_time = le_get32(in + 52);
    i->finish_time = le_get32(in + 56);
    i->failure_code = le_get32(in + 60);
    i->bt_file_count = le_get32(in + 64);
    i->name_eigenvalue = le_get32(in + 68);
}

// The fields follow each other without gaps and end at byte 24; decode_bt_sub_file mirrors the
// offsets.
void encode_bt_sub_file(const BT_SUB_FILE &s, uint8_t out[BT_SUB_FILE_SIZE])
{
    le_put16(out + 0, s.file_index);
    le_put16(out + 2, s.state);
    le_put64(out + 4, s.file_size);
    le_put64(out + 12, s.downloaded_size);
    le_put32(out + 20, s.failure_code);
}

void decode_bt_sub_file(const uint8_t in[BT_SUB_FILE_SIZE], BT_SUB_FILE *s)
{
    s->file_index = le_get16(in + 0);
    s->state = le_get16(in + 2);
    s->file_size = le_get64(in + 4);
    s->downloaded_size = le_get64(in + 12);
    s->failure_code = le_get32(in + 20);
}

// For a BT task url_len is a number of files, each with a 2-byte index and a sub-file record. A
// path of 10, a name of 5, a ref_len of 20, no user data and 3 files give 35 + 3 * (2 +
// BT_SUB_FILE_SIZE). The sum has 64 bits because user_data_len alone can fill 32.
uint64_t task_parts_length(const TASK_INFO &info)
{
    uint64_t n = uint64_t(info.path_len) + info.name_len + info.ref_len + info.user_data_len;
    if (info.type() == EGM_TASK_BT)
        return n + uint64_t(info.url_len) * (2 + BT_SUB_FILE_SIZE);
    n += info.url_len;
    if ((info.flags & TF_HAS_TCID) != 0)
        n += EIGENVALUE_SIZE;
    return n;
}

// Writes the parts without separators, so a reader can split them only by the lengths in info;
// sizes that disagree are refused. After a refusal out may already hold the path and the name and
// is not to be used.
int32_t encode_task_parts(const TASK_INFO &info, const FULL_TASK_INFO &full, std::vector<uint8_t> *out)
{
    out->clear();
    auto add = [out](const void *p, size_t n) {
        const auto *b = static_cast<const uint8_t *>(p);
        out->insert(out->end(), b, b + n);
    };
    if (full.path.size() != info.path_len || full.name.size() != info.name_len ||
        full.user_data.size() != info.user_data_len)
        return EGM_ERR_TASK_RECORD_INVALID;
    add(full.path.data(), full.path.size());
    add(full.name.data(), full.name.size());
    if (info.type() == EGM_TASK_BT) {
        // Here ref_len is the size of the seed path, and url_len counts both lists, which
        // therefore must be equally long.
        if (full.seed_path.size() != info.ref_len || full.file_indexes.size() != info.url_len ||
            full.sub_files.size() != info.url_len)
            return EGM_ERR_TASK_RECORD_INVALID;
        add(full.seed_path.data(), full.seed_path.size());
        add(full.user_data.data(), full.user_data.size());
        for (uint16_t index : full.file_indexes) {
            uint8_t b[2];
            le_put16(b, index);
            add(b, 2);
        }
        for (const BT_SUB_FILE &sub : full.sub_files) {
            uint8_t b[BT_SUB_FILE_SIZE];
            encode_bt_sub_file(sub, b);
            add(b, sizeof b);
        }
        return SUCCESS;
    }
    if (full.url.size() != info.url_len || full.ref_url.size() != info.ref_len)
        return EGM_ERR_TASK_RECORD_INVALID;
    add(full.url.data(), full.url.size());
    add(full.ref_url.data(), full.ref_url.size());
    add(full.user_data.data(), full.user_data.size());
    if ((info.flags & TF_HAS_TCID) != 0)
        add(full.tcid, EIGENVALUE_SIZE);
    return SUCCESS;
}

int32_t decode_task_parts(const TASK_INFO &info, const uint8_t *data, uint32_t len, FULL_TASK_INFO *full)
{
    // The lengths the fixed part announces must add up to the record.
    if (task_parts_length(info) != len)
        return EGM_ERR_TASK_RECORD_INVALID;
    // The total was tested above and the steps below take exactly that many bytes, so p cannot
    // leave the record. A change of the parts or their order also has to be made in
    // encode_task_parts, and in task_parts_length if sizes change.
    const uint8_t *p = data;
    auto text = [&p](std::string *s, size_t n) {
        s->assign(reinterpret_cast<const char *>(p), n);
        p += n;
    };
    text(&full->path, info.path_len);
    text(&full->name, info.name_len);
    if (info.type() == EGM_TASK_BT) {
        text(&full->seed_path, info.ref_len);
        full->user_data.assign(p, p + info.user_data_len);
        p += info.user_data_len;
        full->file_indexes.resize(info.url_len);
        for (uint16_t &index : full->file_indexes) {
            index = le_get16(p);
            p += 2;
        }
        full->sub_files.resize(info.url_len);
        for (BT_SUB_FILE &sub : full->sub_files) {
            decode_bt_sub_file(p, &sub);
            p += BT_SUB_FILE_SIZE;
        }
        return SUCCESS;
    }
    text(&full->url, info.url_len);
    text(&full->ref_url, info.ref_len);
    full->user_data.assign(p, p + info.user_data_len);
    p += info.user_data_len;
    // Without the flag the record holds no tcid, and full->tcid keeps what it had.
    if ((info.flags & TF_HAS_TCID) != 0)
        std::memcpy(full->tcid, p, EIGENVALUE_SIZE);
    return SUCCESS;
}

// ---- User data ------------------------------------------------------------------------------------

std::vector<uint8_t> user_data_make(const void *data, uint32_t len)
{
    std::vector<uint8_t> blob = empty_blob();
    user_data_append(&blob, UD_CALLER, static_cast<const uint8_t *>(data), len);
    return blob;
}

bool user_data_is_valid(const std::vector<uint8_t> &blob)
{
    // The size test has to come first, so that the mark and the count are read only when their
    // bytes exist.
    return blob.size() > 12 && le_get32(blob.data()) == 0xFFFF0000u && item_count(blob) != 0;
}

// Finds the first item of the type. *item points into the blob and is good only until the blob
// changes or goes away. A missing item and an invalid blob give the same error and leave the
// outputs alone.
int32_t user_data_find(const std::vector<uint8_t> &blob, uint16_t type, const uint8_t **item, uint32_t *len)
{
    if (!user_data_is_valid(blob))
        return EGM_ERR_USER_DATA_INVALID;
    size_t pos = UD_HEAD;
    for (uint32_t i = 0; i < item_count(blob) && blob.size() - pos >= UD_ITEM_HEAD; ++i) {
        const uint16_t t = le_get16(blob.data() + pos);
        const uint16_t n = le_get16(blob.data() + pos + 2);
        // An item that claims more than is left ends the search: with 10 bytes left, 4 are the
        // head, and a length of 7 does not fit into the other 6. This also keeps pos from passing
        // the end.
        if (blob.size() - pos - UD_ITEM_HEAD < n)
            break;
        if (t == type) {
            *item = blob.data() + pos + UD_ITEM_HEAD;
            *len = n;
            return SUCCESS;
        }
        pos += UD_ITEM_HEAD + n;
    }
    return EGM_ERR_USER_DATA_INVALID;
}

// Walks like user_data_find but copies the items of the type in stored order, so the result
// outlives the blob. A cut-off item ends the walk, and what was found before it is returned.
std::vector<std::vector<uint8_t>> user_data_items(const std::vector<uint8_t> &blob, uint16_t type)
{
    std::vector<std::vector<uint8_t>> items;
    if (!user_data_is_valid(blob))
        return items;
    size_t pos = UD_HEAD;
    for (uint32_t i = 0; i < item_count(blob) && blob.size() - pos >= UD_ITEM_HEAD; ++i) {
        const uint16_t t = le_get16(blob.data() + pos);
        const uint16_t n = le_get16(blob.data() + pos + 2);
        if (blob.size() - pos - UD_ITEM_HEAD < n)
            break;
        if (t == type)
            items.emplace_back(blob.begin() + static_cast<std::ptrdiff_t>(pos + UD_ITEM_HEAD),
                               blob.begin() + static_cast<std::ptrdiff_t>(pos + UD_ITEM_HEAD + n));
        pos += UD_ITEM_HEAD + n;
    }
    return items;
}

// Does not look for an item of the same type, so a type can occur more than once. A blob that is
// not valid is replaced by an empty one and its content is lost. The length field has 16 bits, so
// len must not exceed 65535, and item must not point into the blob, whose bytes can move as it
// grows.
void user_data_append(std::vector<uint8_t> *blob, uint16_t type, const uint8_t *item, uint32_t len)
{
    if (!user_data_is_valid(*blob))
        *blob = empty_blob();
    uint8_t head[UD_ITEM_HEAD];
    le_put16(head, type);
    le_put16(head + 2, static_cast<uint16_t>(len));
    blob->insert(blob->end(), head, head + UD_ITEM_HEAD);
    if (len != 0)
        blob->insert(blob->end(), item, item + len);
    le_put16(blob->data() + 6, static_cast<uint16_t>(item_count(*blob) + 1));
}

// Replaces the first item of the type in its place, so the order and the count of the items stay;
// if there is none, it appends one.
void user_data_set(std::vector<uint8_t> *blob, uint16_t type, const uint8_t *item, uint32_t len)
{
    const uint8_t *old = nullptr;
    uint32_t old_len = 0;
    if (user_data_find(*blob, type, &old, &old_len) == SUCCESS) {
        // The offset is taken before the erase, because the pointer cannot be relied on once the
        // blob changes.
        const size_t at = static_cast<size_t>(old - blob->data());
        blob->erase(blob->begin() + static_cast<std::ptrdiff_t>(at),
                    blob->begin() + static_cast<std::ptrdiff_t>(at + old_len));
        blob->insert(blob->begin() + static_cast<std::ptrdiff_t>(at), item, item + len);
        // The length word is the two bytes just before the item's data.
        le_put16(blob->data() + at - 2, static_cast<uint16_t>(len));
        return;
    }
    user_data_append(blob, type, item, len);
}

std::string user_data_cookie(const std::vector<uint8_t> &blob)
{
    const uint8_t *item = nullptr;
    uint32_t len = 0;
    if (user_data_find(blob, UD_CALLER, &item, &len) != SUCCESS)
        return std::string();
    std::string text(reinterpret_cast<const char *>(item), len);
    // Cuts the text at its first zero byte, so a terminator counted in len does not become part of
    // the cookie.
    text.resize(std::strlen(text.c_str()));
    if (text.compare(0, COOKIE_HEAD_LEN, TASK_RECORDS_COOKIE_HEAD) != 0)
        return std::string();
    for (char c : text) {
        // One control character, such as a line break or a tab, drops the whole cookie rather than
        // a part of it.
        if (static_cast<unsigned char>(c) < 0x20)
            return std::string();
    }
    return text;
}

// ---- Resources ----------------------------------------------------------------------------------------

std::vector<uint8_t> resource_item_make(const EG_TASK_RESOURCE &r, int32_t file_index)
{
    std::vector<uint8_t> item(UD_RESOURCE_FIXED, 0);
    le_put32(item.data(), r.kind);
    le_put32(item.data() + 4, static_cast<uint32_t>(file_index));
    if (r.kind != TASK_RECORDS_RESOURCE_KIND_SERVER) {
        std::memcpy(item.data() + 8, r.peer.peer_id, sizeof r.peer.peer_id);
        le_put32(item.data() + 24, r.peer.capability);
        le_put32(item.data() + 28, r.peer.value);
        le_put32(item.data() + 32, r.peer.ip);
        le_put16(item.data() + 36, r.peer.tcp_port);
        le_put16(item.data() + 38, r.peer.udp_port);
        return item;
    }
    const EG_SERVER_RESOURCE &s = r.server;
    std::string cookie = s.cookie != nullptr ? std::string(s.cookie, s.cookie_len) : std::string();
    // "a=1" is stored as "Cookie:a=1", 10 bytes. A cookie that has the head stays as it is, and an
    // empty one gets none.
    if (!cookie.empty() && cookie.compare(0, COOKIE_HEAD_LEN, TASK_RECORDS_COOKIE_HEAD) != 0)
        cookie = TASK_RECORDS_COOKIE_HEAD + cookie;
    // A null pointer counts as length 0, so that the stored lengths add up to the strings behind
    // them, as resource_item_read demands.
    const uint32_t ref_len = s.ref_url != nullptr ? s.ref_len : 0;
    le_put32(item.data() + 8, s.word);
    le_put32(item.data() + 16, s.url_len);
    le_put32(item.data() + 24, ref_len);
    le_put32(item.data() + 32, static_cast<uint32_t>(cookie.size()));
    item.insert(item.end(), s.url, s.url + s.url_len);
    if (ref_len != 0)
        item.insert(item.end(), s.ref_url, s.ref_url + ref_len);
    item.insert(item.end(), cookie.begin(), cookie.end());
    return item;
}

// For a server, the url, ref_url and cookie read here point into item and have no terminator. They
// are to be used with their lengths, and only while item lives unchanged.
bool resource_item_read(const std::vector<uint8_t> &item, EG_TASK_RESOURCE *r)
{
    if (item.size() < UD_RESOURCE_FIXED)
        return false;
    std::memset(r, 0, sizeof *r);
    r->kind = le_get32(item.data());
    r->file_index = static_cast<int32_t>(le_get32(item.data() + 4));
    if (r->kind != TASK_RECORDS_RESOURCE_KIND_SERVER) {
        std::memcpy(r->peer.peer_id, item.data() + 8, sizeof r->peer.peer_id);
        r->peer.capability = le_get32(item.data() + 24);
        r->peer.value = le_get32(item.data() + 28);
        r->peer.ip = le_get32(item.data() + 32);
        r->peer.tcp_port = le_get16(item.data() + 36);
        r->peer.udp_port = le_get16(item.data() + 38);
        return true;
    }
    EG_SERVER_RESOURCE &s = r->server;
    s.word = le_get32(item.data() + 8);
    s.url_len = le_get32(item.data() + 16);
    s.ref_len = le_get32(item.data() + 24);
    s.cookie_len = le_get32(item.data() + 32);
    // The sum has 64 bits, so large lengths cannot wrap round to a matching value. Lengths of 20,
    // 0 and 10 need exactly 30 bytes behind the fixed part.
    if (uint64_t(s.url_len) + s.ref_len + s.cookie_len != item.size() - UD_RESOURCE_FIXED)
        return false;
    const char *strings = reinterpret_cast<const char *>(item.data() + UD_RESOURCE_FIXED);
    s.url = strings;
    s.ref_url = s.ref_len != 0 ? strings + s.url_len : nullptr;
    s.cookie = s.cookie_len != 0 ? strings + s.url_len + s.ref_len : nullptr;
    return true;
}

// Gives the engine terminated strings: a server's texts are copied into out and the pointers
// turned to the copies. item may go away afterwards, but out has to live as long as its resource
// is used.
bool resource_item_read_for_engine(const std::vector<uint8_t> &item, ENGINE_RESOURCE *out)
{
    if (!resource_item_read(item, &out->resource))
        return false;
    EG_TASK_RESOURCE &r = out->resource;
    if (r.kind != TASK_RECORDS_RESOURCE_KIND_SERVER)
        return true;
    EG_SERVER_RESOURCE &s = r.server;
    out->url.assign(s.url, s.url_len);
    s.url = out->url.c_str();
    if (s.ref_url != nullptr) {
        out->ref_url.assign(s.ref_url, s.ref_len);
        s.ref_url = out->ref_url.c_str();
    }
    if (s.cookie != nullptr) {
        out->cookie.assign(s.cookie, s.cookie_len);
        s.cookie = out->cookie.c_str();
    }
    return true;
}

// Server items are equal when kind, file index and URL bytes agree; the referrer and the cookie do
// not count. An item that cannot be read equals nothing, not even itself.
bool resource_item_equal(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    EG_TASK_RESOURCE ra;
    EG_TASK_RESOURCE rb;
    if (!resource_item_read(a, &ra) || !resource_item_read(b, &rb))
        return false;
    if (ra.kind != rb.kind || ra.file_index != rb.file_index)
        return false;
    if (ra.kind != TASK_RECORDS_RESOURCE_KIND_SERVER)
        return true;
    return ra.server.url_len == rb.server.url_len &&
           std::memcmp(ra.server.url, rb.server.url, ra.server.url_len) == 0;
}

std::vector<uint8_t> vod_mode_item(uint32_t on, uint32_t set_time, int32_t keep)
{
    std::vector<uint8_t> item(12);
    le_put32(item.data(), on);
    le_put32(item.data() + 4, set_time);
    // A keep of -1 is stored as 0xFFFFFFFF and becomes -1 again when read as a signed value.
    le_put32(item.data() + 8, static_cast<uint32_t>(keep));
    return item;
}
