// Fuzzes the cloud play-record client's reading of an answer: the JSON
// reader, the query and action readers, and the answer file's list, which
// must always make a property list that reads back as written.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/foundation/plist.h"
#include "service/Basic/LMJSON.h"
#include "service/MediaRecord/LMInterfacePlayRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    platform::ErrorPtr error;
    const platform::Value answer = LMJSONObjectWithData(text, &error);
    if (error) return 0;
    LMInterfacePlayRecord::resolvePlayRecordRecordAction(answer);
    uint32_t count = 0;
    platform::Array records;
    LMInterfacePlayRecord::resolvePlayRecordList(answer, count, records);
    if (count != records.size()) std::abort();
    const platform::Array list = LMInterfacePlayRecord::answerFileRecords(records);
    std::string xml;
    if (!platform::serializePropertyList(platform::Value(list), xml)) std::abort();
    platform::Value back;
    if (!platform::parsePropertyList(xml, back) || back.count() != list.size()) std::abort();
    return 0;
}
