#include "app/TransferPort.h"
