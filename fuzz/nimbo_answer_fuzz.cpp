// The cloud client's answer handlers over documents of any bytes: the first
// byte picks the kind (task list, BitTorrent files, screenshots, play
// addresses) and its options, the rest is the document. The same bytes also
// go through the decryption and the reader of the user-info answer. Nothing
// may be written past its field, sized from the server, or left
// unterminated.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "egm/nimbo/nimbo_internal.h"
#include "fuzz_check.h"

namespace {

void check_task(const t_egm_nimbo_task_info &t)
{
    check_terminated(t.name, sizeof t.name);
    check_terminated(t.suffix, sizeof t.suffix);
    check_terminated(t.download_url, sizeof t.download_url);
    check_terminated(t.cookie, sizeof t.cookie);
}

void check_file(const t_egm_nimbo_bt_file &f)
{
    check_terminated(f.name, sizeof f.name);
    check_terminated(f.download_url, sizeof f.download_url);
    check_terminated(f.cookie, sizeof f.cookie);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t options = data[0];
    const auto *doc = reinterpret_cast<const char *>(data + 1);
    const auto len = static_cast<uint32_t>(size - 1);
    static const uint32_t kinds[] = {NB_KIND_TASK_LIST, NB_KIND_FILE_LIST, NB_KIND_SCREENSHOT, NB_KIND_PLAY_URL};
    NB_ACTION action;
    action.kind = kinds[options & 3];
    NB_CACHE cache;
    auto bt = std::make_unique<NB_TASK>();
    bt->info.type = NB_TYPE_BT;
    cache.emplace(77, std::move(bt));
    action.file_req.task_id = 77;
    action.video_type = (options >> 2) & 7;
    action.vod_req.max_fpfile_num = 8;
    action.shot = std::make_shared<NB_SHOT>();
    NB_SHOT &shot = *action.shot;
    shot.req.gcid_count = 2;
    shot.req.picture_kind = (options >> 5) & 3;
    shot.gcids.assign(2 * NB_ID_SIZE, 0);
    for (uint32_t i = 0; i < NB_ID_SIZE; ++i) {
        shot.gcids[i] = static_cast<uint8_t>(0x01 + i);
        shot.gcids[NB_ID_SIZE + i] = static_cast<uint8_t>(0xA0 + i);
    }
    shot.results.assign(2, -1);
    shot.to_fetch = 2;
    nb_parse_xml_buffer(&action, &cache, doc, len);

    check(action.segments.size() <= action.vod_req.max_fpfile_num);
    check(shot.pictures.size() <= shot.to_fetch && shot.next <= shot.pictures.size());
    for (const NB_PICTURE &pic : shot.pictures)
        check(pic.slot >= -1 && pic.slot < 2);
    check_terminated(action.vod.normal_url, sizeof action.vod.normal_url);
    check_terminated(action.vod.high_url, sizeof action.vod.high_url);
    for (const t_enb_vod_segment &s : action.segments)
        check_terminated(s.url, sizeof s.url);
    for (const auto &entry : cache) {
        check_task(entry.second->info);
        check(entry.second->url.size() < NB_URL_SIZE);
        for (const auto &file : entry.second->files)
            check_file(file.second);
    }

    // The user-info answer, decrypted and read.
    std::string packet(reinterpret_cast<const char *>(data), size);
    uint32_t packet_len = static_cast<uint32_t>(packet.size());
    if (nb_aes_decrypt(packet.data(), &packet_len) == 0)
        check(packet_len >= 12 && packet_len <= size);
    uint64_t total = 0;
    uint64_t available = 0;
    nb_read_user_info_answer(reinterpret_cast<const char *>(data), static_cast<uint32_t>(size), &total, &available);
    return 0;
}
