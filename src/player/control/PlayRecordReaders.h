// The play-record readers of the controller: each asks its owner (the
// player adapter, by its owner id) to bring its play data up to date from
// the play item, finds the stored record of that play data through the
// play-record door and answers it as a history record. No record, or no
// adapter, answers the record's empty form.
//
// A file record holds one subtitle choice (a menu number without the
// online block), never an online one: the file readers answer -1 as the
// online choice, and -1 for both choices when no record is stored, so the
// automatic choice is made afresh.
#pragma once

#include "logic/IMovieInfoHost.h"

VodHistoryParams getOnlinePlayRecord(int owner);
VodLocalHistoryParams getLocalVodPlayRecord(int owner);
FileLocalHistoryParams getWifiLocalPlayRecord(int owner);
TaskLocalHistoryParams getTaskLocalPlayRecord(int owner);
WebLocalHistoryParams getWebLocalPlayRecord(int owner);
