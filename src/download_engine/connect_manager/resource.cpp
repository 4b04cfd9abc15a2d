// The common resource head and its accessors.
#include "download_engine/connect_manager/resource.h"

#include "common/common/errcode.h"

// Holds the field access shared by all resource kinds, working on whatever record the caller
// passes and keeping no state of its own. Initialisation comes first, because it overwrites values
// stored earlier by the setters, except the level. A null resource is tolerated throughout: calls
// that return a status answer MW_ERR_INVALID_ARGUMENT, the others a default value.
int32_t init_resource_info(RESOURCE *resource, uint32_t type)
{
    if (resource == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    // The level is the kind's to set: it keeps what the zeroed record holds.
    uint32_t level = resource->level;
    *resource = RESOURCE{};
    resource->type = type;
    resource->state = RES_NEW;
    resource->max_retry_times = RES_DEFAULT_MAX_RETRY_TIMES;
    resource->level = level;
    return SUCCESS;
}

int32_t uninit_resource_info(RESOURCE *resource)
{
    // Only the pointer is checked; the record and its res_wrap stay as they are.
    return resource != nullptr ? SUCCESS : MW_ERR_INVALID_ARGUMENT;
}

uint32_t get_resource_type(const RESOURCE *resource)
{
    // 0 lies outside the kinds 101 to 103, so null matches none of them.
    return resource != nullptr ? resource->type : 0;
}

uint32_t get_resource_state(const RESOURCE *resource)
{
    // Null reads the same as a freshly initialised resource.
    return resource != nullptr ? resource->state : RES_NEW;
}

int32_t set_resource_state(RESOURCE *resource, uint32_t state)
{
    if (resource == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    resource->state = state;
    return SUCCESS;
}

uint32_t get_resource_level(const RESOURCE *resource)
{
    return resource != nullptr ? resource->level : 0;
}

int32_t set_resource_level(RESOURCE *resource, uint32_t level)
{
    if (resource == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    resource->level = level;
    return SUCCESS;
}

int32_t set_resource_err_code(RESOURCE *resource, int32_t err_code)
{
    if (resource == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    resource->err_code = err_code;
    return SUCCESS;
}

int32_t set_resource_max_retry_time(RESOURCE *resource, uint32_t max_retry_times)
{
    if (resource == nullptr)
        return MW_ERR_INVALID_ARGUMENT;
    resource->max_retry_times = max_retry_times;
    return SUCCESS;
}

uint32_t inc_resource_error_times(RESOURCE *resource)
{
    if (resource == nullptr)
        return 0;
    // Pre-increment: the first failed block returns 1, distinct from the 0 for null.
    return ++resource->data_error_times;
}
