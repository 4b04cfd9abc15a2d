// The result count line of a search: "搜索“keyword”,共N条结果" drawn on one
// line through the typesetter, in the label's font, dark grey with the
// keyword in orange; a keyword longer than 20 characters (UTF-16 units) is
// cut to 20 and "...". The label's own text and colour are not drawn.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gfx/core_text.h"
#include "platform/ui/label.h"

class CVCoreTextLabel : public platform::Label {
    PLATFORM_DECLARE_CLASS(CVCoreTextLabel)
public:
    static constexpr size_t kNameMaxLength = 20;

    CVCoreTextLabel();
    explicit CVCoreTextLabel(const platform::Rect &frame);

    const std::string &name() const { return name_; }
    void setName(const std::string &name);
    uint64_t number() const { return number_; }
    void setNumber(uint64_t number);

    // The line drawn, with its colours: the sentence and the range of the
    // keyword's part inside it (UTF-16 units).
    static std::string countText(const std::string &name, uint64_t number, platform::Range *nameRange);
    void drawRect(const platform::Rect &rect) override;

private:
    std::string name_;
    uint64_t number_ = 0;
};
