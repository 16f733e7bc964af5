// The stand-in service now lives in fakes/local_service.h. This header remains only
// for tests/e2e/sign_in_e2e_test.cpp; remove it once that includes the new one.
#pragma once

#include "fakes/local_service.h"
