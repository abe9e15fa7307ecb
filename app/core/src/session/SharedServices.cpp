/*
 * Holds the process-wide session context as a plain pointer: null until setCurrent(), not owned,
 * and returned by current().
 */
#include "appcore/CSPavoSessionContext.h"
#include "appcore/WFMessagingFacade.h"

namespace {
CSPavoSessionContext* g_context = nullptr;
}  // namespace

CSPavoSessionContext* CSPavoSessionContext::current() { return g_context; }
void CSPavoSessionContext::setCurrent(CSPavoSessionContext* context) { g_context = context; }

