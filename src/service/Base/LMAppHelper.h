#pragma once

// Application-wide questions. Nothing in the application asks them yet.
class LMAppHelper {
public:
    // Whether the current user is a VIP: always false.
    static bool isVIPForCurrentUser() { return false; }
};
