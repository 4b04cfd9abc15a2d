/*
 * Wraps a recursive pthread mutex; the attribute object only carries the type into initialisation,
 * so it is destroyed once the mutex exists.
 */
#include "framework/CVLMCommon/CLock.h"

namespace CVWX {

CLock::CLock() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

CLock::~CLock() { pthread_mutex_destroy(&m_mutex); }

void CLock::Lock() { pthread_mutex_lock(&m_mutex); }

void CLock::Unlock() { pthread_mutex_unlock(&m_mutex); }

} // namespace CVWX
