// The player controller as the media player reaches it: its owner (the
// adapter's id) and its engine-event handlers, which the media player calls
// on the engine's threads. The handlers here post nothing and answer -1;
// the controller fills them.
#pragma once

#include "player/engine/elm_sub/elm_subtitle.h"

class CPlayerControl {
public:
    explicit CPlayerControl(int owner = 0) : m_owner(owner) {}
    virtual ~CPlayerControl() = default;

    virtual int PlayerPerformOpenCmdHandler(int handle, long value) { return unhandled(handle, value); }
    virtual int PlayerPerformPlayCmdHandler(int handle, long value) { return unhandled(handle, value); }
    virtual int PlayerPerformPauseCmdHandler(int handle, long value) { return unhandled(handle, value); }
    virtual int PlayerPerformSeekCmdHandler(int handle, long value) { return unhandled(handle, value); }
    virtual int PlayerPerformStopCmdHandler(int handle, long value) { return unhandled(handle, value); }
    virtual int PlayerPerformCloseCmdHandler(int handle, long value) { return unhandled(handle, value); }
    virtual int PlayerPerformEffectCmdHandler(int handle, long value) { return unhandled(handle, value); }
    virtual int PlayerNotifyPlayFileEofCmdHandler(int handle, long value) { return unhandled(handle, value); }
    virtual int PlayerNotifyIoTaskFailedCmdHandler(int handle, long value) { return unhandled(handle, value); }
    virtual int PlayerNotifyBufferringStateHandler(int handle, long value) { return unhandled(handle, value); }
    virtual int PlayerPerformSubtitleHandler(int, subtitle_match_context_tag *) { return -1; }

    int getOwner() const { return m_owner; }

protected:
    static int unhandled(int, long) { return -1; }
    int m_owner;
};
