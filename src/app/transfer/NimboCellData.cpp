/*
 * Turns a positional play-address answer into a NimboMoiveData, reading numbers and texts by slot.
 */
#include "app/transfer/NimboCellData.h"

PLATFORM_DEFINE_CLASS(NimboCellData, platform::Object)
PLATFORM_DEFINE_CLASS(NimboMoiveData, platform::Object)

namespace {
uint64_t nimboU64At(const platform::Value &answer, size_t i) { return static_cast<uint64_t>(answer.at(i).intValue()); }
// A slot that holds no string gives an empty text, which for the high address means there is no
// such version.
std::string nimboTextAt(const platform::Value &answer, size_t i) {
    const platform::Value v = answer.at(i);
    return v.isString() ? v.stringValue() : std::string();
}
} // namespace

// Reading starts at slot 2, so the caller must check the result in slot 0 first.
std::shared_ptr<NimboMoiveData> NimboMoiveData::fromAnswer(const platform::Value &answer) {
    auto data = std::make_shared<NimboMoiveData>();
    data->movieTaskId = nimboU64At(answer, 2);
    data->s_cidString = nimboTextAt(answer, 3);
    data->s_titleString = nimboTextAt(answer, 4);
    data->s_normal_vod_urlString = nimboTextAt(answer, 5);
    data->s_high_vod_urlString = nimboTextAt(answer, 6);
    data->normalFileSize = nimboU64At(answer, 7);
    data->highFileSize = nimboU64At(answer, 8);
    data->s_cookieString = nimboTextAt(answer, 9);
    return data;
}
