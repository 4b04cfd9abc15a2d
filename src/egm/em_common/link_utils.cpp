#include "egm/em_common/link_utils.h"

#include "egm/em_common/em_errcode.h"

int32_t em_get_file_name_and_size_from_url(const char *, uint32_t, char *, uint32_t *, uint64_t *)
{
    return EGM_ERR_NOT_AVAILABLE;
}
