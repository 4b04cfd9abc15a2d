// The FTP pipe module's start and stop (declared with the FTP pipe).
#pragma once

#include "download_engine/ftp_data_pipe/ftp_data_pipe.h"
