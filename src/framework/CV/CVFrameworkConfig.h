// The look-and-layout configuration of the framework: names of the shared
// images, colours and font of the widget kit, and one record of layout values.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/gfx/color.h"
#include "platform/gfx/font.h"

struct CVInsets {
    float top = 0, left = 0, bottom = 0, right = 0;
};

// The layout record: 28 single-precision floats in this order.
struct _tagSCVValueConfig {
    float fNaviDefHeight = 0;
    float fNaviBtnDefHeight = 0;
    float fNaviBKLeftCap = 0;
    float fNaviBKTopCap = 0;
    float fNaviBackBtnLeftCap = 0;
    float fNaviBackBtnTopCap = 0;
    float fNaviBackBtnMaxWidth = 0;
    float fNaviBtnLeftCap = 0;
    float fNaviBtnTopCap = 0;
    float fNaviBtnMaxWidth = 0;
    float fNaviImgBtnDefWidth = 0;
    float fNaviImgBtnDefHeight = 0;
    float fTabBarDefHeight = 0;
    float fTabBarBKLeftCap = 0;
    float fTabBarBKTopCap = 0;
    float fLabelBtnHeight = 0;
    CVInsets sLabelBtnInsets;
    CVInsets sAlertInsets;
    float fCVTableHeaderDefHeight = 0;
    float fCVTableCellDefHeight = 44;
    float fBarShadowHeight = 4;
    float fCVActivityIndicatorViewFontSize = 13;
};

// Image names are copies of the texts given; colours and fonts are the
// platform's colour and font objects. Every property starts empty. Read and
// written on the main thread only.
class CVFrameworkConfig {
public:
    using Name = std::optional<std::string>; // no image name until one is set
    using Colour = std::optional<platform::Color>;
    using FontRef = std::optional<platform::Font>;

#define CV_CONFIG_NAME(prop, setter) \
    const Name &prop() const { return prop##_; } \
    void setter(const Name &v) { prop##_ = v; }
#define CV_CONFIG_COLOUR(prop, setter) \
    const Colour &prop() const { return prop##_; } \
    void setter(const Colour &v) { prop##_ = v; }

    CV_CONFIG_NAME(imgAlertBK, setImgAlertBK)
    CV_CONFIG_NAME(imgNaviBK, setImgNaviBK)
    CV_CONFIG_NAME(imgNaviBackBtnNormal, setImgNaviBackBtnNormal)
    CV_CONFIG_NAME(imgNaviBackBtnDown, setImgNaviBackBtnDown)
    CV_CONFIG_NAME(imgNaviBtnNormal, setImgNaviBtnNormal)
    CV_CONFIG_NAME(imgNaviBtnDown, setImgNaviBtnDown)
    CV_CONFIG_COLOUR(clrNaviBtnText, setClrNaviBtnText)
    const FontRef &fontNaviButton() const { return fontNaviButton_; }
    void setFontNaviButton(const FontRef &v) { fontNaviButton_ = v; }
    CV_CONFIG_NAME(imgLoadingAnimateWhite, setImgLoadingAnimateWhite)
    CV_CONFIG_NAME(imgLoadingAnimateGray, setImgLoadingAnimateGray)
    CV_CONFIG_NAME(imgTugHeaderDefaultArrow, setImgTugHeaderDefaultArrow)
    CV_CONFIG_NAME(imgTugFooterDefaultArrow, setImgTugFooterDefaultArrow)
    CV_CONFIG_NAME(imgBtnGoTop, setImgBtnGoTop)
    CV_CONFIG_NAME(imgLabelBtnBK, setImgLabelBtnBK)
    CV_CONFIG_COLOUR(clrLabelBarText, setClrLabelBarText)
    CV_CONFIG_NAME(imgSearchIcon, setImgSearchIcon)
    CV_CONFIG_NAME(imgTabBarBK, setImgTabBarBK)
    CV_CONFIG_NAME(imgCheckButtonChecked, setImgCheckButtonChecked)
    CV_CONFIG_NAME(imgCheckButtonUnchecked, setImgCheckButtonUnchecked)
    CV_CONFIG_NAME(imgTableAccessArrow, setImgTableAccessArrow)
    CV_CONFIG_COLOUR(clrCVTableBK, setClrCVTableBK)
    CV_CONFIG_COLOUR(clrCVTableSep, setClrCVTableSep)
    CV_CONFIG_COLOUR(clrCVTableSecText, setClrCVTableSecText)
    CV_CONFIG_COLOUR(clrCVTableText, setClrCVTableText)
#undef CV_CONFIG_NAME
#undef CV_CONFIG_COLOUR

    // A copy of the whole record; setCVVC replaces the whole record.
    _tagSCVValueConfig CVVC() const { return CVVC_; }
    void setCVVC(const _tagSCVValueConfig &v) { CVVC_ = v; }

private:
    Name imgAlertBK_, imgNaviBK_, imgNaviBackBtnNormal_, imgNaviBackBtnDown_, imgNaviBtnNormal_, imgNaviBtnDown_;
    Colour clrNaviBtnText_;
    FontRef fontNaviButton_;
    Name imgLoadingAnimateWhite_, imgLoadingAnimateGray_, imgTugHeaderDefaultArrow_, imgTugFooterDefaultArrow_,
        imgBtnGoTop_, imgLabelBtnBK_;
    Colour clrLabelBarText_;
    Name imgSearchIcon_, imgTabBarBK_, imgCheckButtonChecked_, imgCheckButtonUnchecked_, imgTableAccessArrow_;
    Colour clrCVTableBK_, clrCVTableSep_, clrCVTableSecText_, clrCVTableText_;
    _tagSCVValueConfig CVVC_;
};
