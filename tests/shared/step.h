// Test steps in helper functions: a helper that checks with QVERIFY/QCOMPARE
// returns from itself only, so its caller has to stop too.
#pragma once

#include <QtTest>

// Runs a helper that checks with QVERIFY/QCOMPARE, and stops the test if it failed.
#define STEP(call)                                                                                                     \
    do {                                                                                                               \
        call;                                                                                                          \
        if (QTest::currentTestFailed())                                                                                \
            return;                                                                                                    \
    } while (false)
