#include "logic/ErrorCode.h"

#include <cstdio>

namespace {

const char *const kLogicMessages[] = {
    "",
    "聚集图片URL为空",
    "获取分集图片失败",
    "获取分集数据失败",
    "提交分失败",
    "获取评论数据失败",
    "获取电影数据失败",
    "搜索失败",
    "密码错误",
    "刷新主机共享文件列表失败",
    "创建共享任务失败",
    "用户没有登陆",
    "获取电影收费信息失败",
};

const char *const member_errcode_description[23] = {
    "会员模块尚未初始化",
    "您还没有登录到会员",
    "无法连接上服务器",
    "服务器返回了错误的数据包",
    "发包失败",
    "暂时无法登录，请重试",
    "您的账号已在别处登陆",
    "超时了，请重试。",
    "账号不存在",
    "密码不正确",
    "系统维护中",
    "您的账户已被锁定",
    "服务器内部错误",
    "账号注册成功",
    "该账号已存在",
    "协议解析失败",
    "密码格式化失败",
    "账号格式化失败",
    "连接网络失败",
    "服务器交互失败",
    "账号长度不正确",
    "不可用的名称",
    "含有不可用的字符",
};

// Member code of each entry of the table above, in table order.
const int32_t kMemberCodes[23] = {
    -101, -102, -103, -104, -105, -106, -107, -108,
    2, 3, 6, 7, 8, 200, 300, 401, 411, 1011, 1012, 20000, 20010, 20011, 20012,
};

} // namespace

std::string getDescriptionFromErrorCode(const ErrorCodeType &code)
{
    if (code >= 0 && code < static_cast<ErrorCodeType>(std::size(kLogicMessages)))
        return kLogicMessages[code];
    return "未知错误";
}

const char *get_member_errcode_description(int32_t code)
{
    if (code == -1)
        return "网络连接超时，请稍后再试。";
    if (code == 65)
        return "网络连接失败";
    for (size_t i = 0; i < std::size(kMemberCodes); ++i)
        if (kMemberCodes[i] == code)
            return member_errcode_description[i];
    // The member module asks from the task manager's and the pump's threads
    // at once: each thread formats into a buffer of its own.
    thread_local char unknown[128];
    std::snprintf(unknown, sizeof unknown, "遇到一个未知错误。\n错误码为:%d", code);
    return unknown;
}
