// One signed microblog request: ten parameters and a 300-byte message,
// signed with HMAC-SHA1 as the Tencent client signs (sorting, encoding
// twice, base string, digest, Base64), against its floor: OpenSSL's
// HMAC-SHA1 and Base64 of the same base string, prepared beforehand.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

#include "app/account/Weibo/WeiboBase.h"

namespace {

class BenchClient : public WeiboBase {
public:
    std::string appKey() const override { return "801234567"; }
    std::string appSecret() const override { return "fedcba9876543210fedcba9876543210"; }
    BenchClient() {
        oauthToken_ = "0123456789abcdef0123456789abcdef";
        oauthTokenSecret_ = "fedcba9876543210fedcba9876543210";
        timestampSource = [] { return std::string("1700000000"); };
        nonceSource = [] { return std::string("ABCDEFGHIJKLMNOPQRSTUVWXYABCDEFG"); };
    }
};

const WeiboBase::Params &params() {
    static const WeiboBase::Params p = [] {
        std::string message;
        while (message.size() < 300) message += "我正在看电影 a&b ";
        message.resize(300);
        return WeiboBase::Params{{"content", message}, {"format", "json"}, {"syncflag", "1"}};
    }();
    return p;
}

void BM_SignedRequest(benchmark::State &state) {
    BenchClient client;
    for (auto _ : state) {
        auto p = params(); // a copy: three, plus the seven the client adds: ten
        auto s = client.signRequest("http://open.example/api/t/add", "POST", p);
        benchmark::DoNotOptimize(s.request.HTTPBody().size());
    }
}
BENCHMARK(BM_SignedRequest);

void BM_OpenSslFloor(benchmark::State &state) {
    BenchClient client;
    auto p = params();
    const auto s = client.signRequest("http://open.example/api/t/add", "POST", p);
    for (auto _ : state) {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        HMAC(EVP_sha1(), s.signingKey.data(), static_cast<int>(s.signingKey.size()),
             reinterpret_cast<const unsigned char *>(s.baseString.data()), s.baseString.size(), md, &len);
        unsigned char b64[64];
        benchmark::DoNotOptimize(EVP_EncodeBlock(b64, md, static_cast<int>(len)));
    }
}
BENCHMARK(BM_OpenSslFloor);

} // namespace

BENCHMARK_MAIN();
