#include "player/control/DetailRecords.h"

DetailRecordReaders NoDetailRecordReaders()
{
    DetailRecordReaders r;
    r.info = [](const DetailInfo *, DetailInfoFields *) { return false; };
    r.episode = [](const DetailEpisode *, DetailEpisodeFields *) { return false; };
    r.relative = [](const DetailRelative *, DetailRelativeFields *) { return false; };
    return r;
}

DetailRecordReaders &PlayerDetailRecordReaders()
{
    static DetailRecordReaders readers = NoDetailRecordReaders();
    return readers;
}
