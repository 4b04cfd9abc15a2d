// The messages the logic shows for its own and the member protocol's codes.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "logic/ErrorCode.h"

namespace {

// Code 0 yields an empty text. Code 13 shares its text with codes outside the table, such as -1
// and INT32_MIN, so the text alone does not identify the code.
TEST(ErrorCodeTables, LogicCodes)
{
    struct Case {
        ErrorCodeType code;
        const char *text;
    } cases[] = {
        {0, ""},
        {1, "聚集图片URL为空"},
        {2, "获取分集图片失败"},
        {3, "获取分集数据失败"},
        {4, "提交分失败"},
        {5, "获取评论数据失败"},
        {6, "获取电影数据失败"},
        {7, "搜索失败"},
        {8, "密码错误"},
        {9, "刷新主机共享文件列表失败"},
        {10, "创建共享任务失败"},
        {11, "用户没有登陆"},
        {12, "获取电影收费信息失败"},
        {13, "未知错误"},
        {-1, "未知错误"},
        {INT32_MIN, "未知错误"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(getDescriptionFromErrorCode(c.code), c.text) << c.code;
}

// The known codes are sparse, so neighbours such as 4, 201 and -109 check that a gap reaches the
// fallback text, which ends in the code as a signed decimal number.
TEST(ErrorCodeTables, MemberCodes)
{
    struct Case {
        int32_t code;
        const char *text;
    } cases[] = {
        {-1, "网络连接超时，请稍后再试。"},
        {65, "网络连接失败"},
        {-101, "会员模块尚未初始化"},
        {-102, "您还没有登录到会员"},
        {-103, "无法连接上服务器"},
        {-104, "服务器返回了错误的数据包"},
        {-105, "发包失败"},
        {-106, "暂时无法登录，请重试"},
        {-107, "您的账号已在别处登陆"},
        {-108, "超时了，请重试。"},
        {2, "账号不存在"},
        {3, "密码不正确"},
        {6, "系统维护中"},
        {7, "您的账户已被锁定"},
        {8, "服务器内部错误"},
        {200, "账号注册成功"},
        {300, "该账号已存在"},
        {401, "协议解析失败"},
        {411, "密码格式化失败"},
        {1011, "账号格式化失败"},
        {1012, "连接网络失败"},
        {20000, "服务器交互失败"},
        {20010, "账号长度不正确"},
        {20011, "不可用的名称"},
        {20012, "含有不可用的字符"},
        {0, "遇到一个未知错误。\n错误码为:0"},
        {4, "遇到一个未知错误。\n错误码为:4"},
        {201, "遇到一个未知错误。\n错误码为:201"},
        {-109, "遇到一个未知错误。\n错误码为:-109"},
        {INT32_MIN, "遇到一个未知错误。\n错误码为:-2147483648"},
    };
    // The function returns a C string, so the characters have to be compared, not the pointers.
    for (const Case &c : cases)
        EXPECT_STREQ(get_member_errcode_description(c.code), c.text) << c.code;
}

TEST(ErrorCodeTables, UnknownMemberCodeTextBelongsToItsThread)
{
    // A text read on one thread is not overwritten by another thread's
    // unknown code.
    const char *mine = get_member_errcode_description(5);
    // A string of its own, so the text is copied and outlives the thread that produced it.
    std::string other;
    std::thread t([&] {
        for (int i = 0; i < 1000; ++i)
            other = get_member_errcode_description(1000 + i);
    });
    // Joining first makes it legal to read other, which the thread writes without a lock.
    t.join();
    EXPECT_STREQ(mine, "遇到一个未知错误。\n错误码为:5");
    // The last pass asks for 1000 + 999.
    EXPECT_EQ(other, "遇到一个未知错误。\n错误码为:1999");
}

} // namespace
