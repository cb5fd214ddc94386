// Serialised forms of Error and its debug dump.  (Filled in by the support
// module's owner; these placeholders keep the library linkable meanwhile.)
#include "support/error_private.h"
