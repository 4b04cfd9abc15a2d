// Notifications that carry one parameter and an optional dictionary in their
// user information, under fixed keys (NSNotificationCenter(LM),
// NSNotification(LM)). They are posted on the default centre and delivered
// synchronously on the posting thread: every observer has run when the post
// returns.
#pragma once

#include <string>

#include "platform/foundation/notification_center.h"

inline constexpr const char *kLMParameterKey = "lmParameterKey";
inline constexpr const char *kLMCustomDictionaryKey = "lmCustomDictionaryKey";

// Logs "<function> , postName:<name>"; the user information is the one
// entry lmParameterKey = parameter, or none at all when parameter is nil.
void postNotificationName(const std::string &name, const platform::Value &parameter, const platform::ObjectPtr &object);
// The user information always exists (also empty): lmParameterKey and
// lmCustomDictionaryKey for the ones that are not nil. No log line.
void postNotificationName(const std::string &name, const platform::Value &parameter,
                          const platform::Value &customDictionary, const platform::ObjectPtr &object);

// The entries of a notification posted so (nil when absent).
platform::Value parameter(const platform::Notification &notification);
platform::Value customDictionary(const platform::Notification &notification);
platform::Value objectInCustomDictionaryForKey(const platform::Notification &notification, const std::string &key);
