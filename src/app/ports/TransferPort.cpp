#include "app/ports/TransferPort.h"
