// The two advertising measurement packages the usage reporter hands
// advertising addresses to, seen through the three operations it uses. The
// default packages send a GET of the address through the platform's URL
// loading and do nothing with the answer; tests install recorders.
#pragma once

#include <memory>
#include <string>

// The ad-measurement package: loads its configuration from an address and
// records impressions.
class AdMeasurementPackage {
public:
    virtual ~AdMeasurementPackage() = default;
    virtual void loadConfig(const std::string &url);
    virtual void recordImpression(const std::string &url);
};

// The ad-monitoring package: reports an action for an address.
class AdMonitoringPackage {
public:
    virtual ~AdMonitoringPackage() = default;
    virtual void reportAction(const std::string &url);
};

// The packages in use (the default ones until others are installed); may be
// called from any thread. Installing null puts the default back.
std::shared_ptr<AdMeasurementPackage> adMeasurementPackage();
std::shared_ptr<AdMonitoringPackage> adMonitoringPackage();
void setAdMeasurementPackage(std::shared_ptr<AdMeasurementPackage> p);
void setAdMonitoringPackage(std::shared_ptr<AdMonitoringPackage> p);
