// The FTP pipe's change-ranges operation, to which the common pipe function
// table forwards a dispatcher assignment (declared with the FTP pipe).
#pragma once

#include "download_engine/ftp_data_pipe/ftp_data_pipe.h"
