/*
 * Brings up the process-wide services in a fixed order, logging and the general pool before the
 * container slabs, and takes them down in reverse. One atomic flag is the shared state: it makes a
 * repeated start or stop return at once, and eg_os_is_initialized reports it.
 */
#include "common/common/os_init.h"

#include <sys/stat.h>

#include <atomic>

#include "common/common/critical_error.h"
#include "common/common/errcode.h"
#include "common/common/list.h"
#include "common/common/map.h"
#include "common/common/mw_log.h"
#include "common/common/queue.h"
#include "common/common/set.h"
#include "common/interface/os_mem.h"
#include "common/interface/sevent.h"

namespace {

std::atomic<bool> g_os_initialized{false};

}  // namespace

int32_t eg_os_init(const char *log_conf_path)
{
    if (g_os_initialized.load())
        return SUCCESS;

    ::umask(002);

    int32_t rc = mw_log_init(log_conf_path);
    if (rc == SUCCESS)
        rc = default_mpool_init();
    if (rc == SUCCESS)
        rc = queue_alloctor_init();
    if (rc == SUCCESS)
        rc = list_alloctor_init();
    if (rc == SUCCESS)
        rc = set_alloctor_init();
    if (rc == SUCCESS)
        rc = map_alloctor_init();
    if (rc == SUCCESS)
        rc = init_event_module();
    // The flag is still false here, so eg_os_uninit does nothing after a failed start.
    if (rc != SUCCESS)
        return rc;

    // Set before the urgent file step, so an error from that step is returned with the runtime
    // already counted as started.
    g_os_initialized.store(true);
    // Without a configuration path there is no directory for the urgent
    // file; its functions then report -1.
    if (log_conf_path != nullptr)
        rc = set_urgent_file_path(log_conf_path);
    return rc;
}

int32_t eg_os_is_initialized() { return g_os_initialized.load() ? 1 : 0; }

int32_t eg_os_uninit()
{
    if (!g_os_initialized.load())
        return SUCCESS;
    uninit_event_module();
    map_alloctor_uninit();
    set_alloctor_uninit();
    list_alloctor_uninit();
    queue_alloctor_uninit();
    default_mpool_uninit();
    mw_log_uninit();
    g_os_initialized.store(false);
    return SUCCESS;
}
