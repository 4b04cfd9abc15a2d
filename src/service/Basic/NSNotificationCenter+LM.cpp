/*
 * Packs a parameter and an optional dictionary into a notification's user information, posts it on
 * the default centre, and unpacks the same entries for observers. Posting and reading meet only in
 * the two key constants, so both sides must keep using them. The overloads are told apart by their
 * argument count.
 */
#include "service/Basic/NSNotificationCenter+LM.h"

#include "service/Basic/LMDebug.h"

using platform::Dictionary;
using platform::Value;

void postNotificationName(const std::string &name, const Value &parameter, const platform::ObjectPtr &object) {
    // Logged before the post, so this line precedes anything the observers print.
    LMLog("%s , postName:%@", {Value(__func__), Value(name)});
    Value info;
    if (!parameter.isNil()) info = Value(Dictionary{{kLMParameterKey, parameter}});
    platform::NotificationCenter::defaultCenter().post(platform::Notification{name, object, info});
}

void postNotificationName(const std::string &name, const Value &parameter, const Value &customDictionary,
                          const platform::ObjectPtr &object) {
    Dictionary info;
    if (!parameter.isNil()) info[kLMParameterKey] = parameter;
    if (!customDictionary.isNil()) info[kLMCustomDictionaryKey] = customDictionary;
    // Info is wrapped even when empty, so observers of this overload get a dictionary and not nil.
    platform::NotificationCenter::defaultCenter().post(platform::Notification{name, object, Value(info)});
}

Value parameter(const platform::Notification &notification) { return notification.userInfo[kLMParameterKey]; }

Value customDictionary(const platform::Notification &notification) {
    return notification.userInfo[kLMCustomDictionaryKey];
}

Value objectInCustomDictionaryForKey(const platform::Notification &notification, const std::string &key) {
    // The inner dictionary is fetched first, then the key is looked up in it.
    return customDictionary(notification)[key];
}
