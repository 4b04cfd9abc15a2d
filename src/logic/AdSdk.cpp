/*
 * Turns each package call into one GET and keeps the current package of each type in a shared
 * pointer guarded by one mutex. A getter builds the default when its pointer is empty, so nothing
 * exists before first use. Callers receive their own shared pointer, and a package they still hold
 * outlives its replacement by a setter.
 */
#include "logic/AdSdk.h"

#include <mutex>

#include "platform/net/http_request.h"

namespace {

void sendGet(const std::string &url)
{
    auto request = platform::HttpRequest::make(url);
    request->setTimeout(60);
    request->start();
}

std::mutex g_mutex;
std::shared_ptr<AdMeasurementPackage> g_measurement;
std::shared_ptr<AdMonitoringPackage> g_monitoring;

} // namespace

void AdMeasurementPackage::loadConfig(const std::string &url) { sendGet(url); }
void AdMeasurementPackage::recordImpression(const std::string &url) { sendGet(url); }
void AdMonitoringPackage::reportAction(const std::string &url) { sendGet(url); }

std::shared_ptr<AdMeasurementPackage> adMeasurementPackage()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Tested under the lock, so two threads asking first cannot each build a package.
    if (!g_measurement)
        g_measurement = std::make_shared<AdMeasurementPackage>();
    return g_measurement;
}

std::shared_ptr<AdMonitoringPackage> adMonitoringPackage()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_monitoring)
        g_monitoring = std::make_shared<AdMonitoringPackage>();
    return g_monitoring;
}

void setAdMeasurementPackage(std::shared_ptr<AdMeasurementPackage> p)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_measurement = std::move(p);
}

void setAdMonitoringPackage(std::shared_ptr<AdMonitoringPackage> p)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_monitoring = std::move(p);
}
