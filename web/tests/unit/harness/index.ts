// The unit-test harness every screen's tests import (see web/README.md).
export { apiCalls, installFakeShell, respond, type ApiHandler } from './bridge';
export { fixClock, flush, seedRandom, useFakeTime, useTimeZone } from './time';
export { act, renderUi, screen, waitFor, within } from './render';
export { createFakeShell, FakeShell, FakeWindow } from '../../../src/bridge/fake';
