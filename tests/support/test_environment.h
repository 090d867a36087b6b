#pragma once

#include <QTemporaryDir>
#include <QString>
#include <QtTest>

// Every test process gets a home, an APPDATA and data folders of its own, set before anything
// reads the process-wide constants.
class TestEnvironment {
public:
    TestEnvironment();
    QString root() const { return root_.path(); }
    QString home() const;
    QString appdata() const;
    // Removes everything the program stored, so the next test starts from nothing.
    void clear_data() const;

private:
    QTemporaryDir root_;
};

const TestEnvironment& test_environment();

// Applies the product's style, as start-up does, so that widgets look and size as they will.
void apply_product_style();

#define KESTRUNE_TEST_MAIN(TestClass)                                                       \
    int main(int argc, char** argv)                                                         \
    {                                                                                       \
        test_environment();                                                                 \
        QApplication app(argc, argv);                                                       \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                            \
        apply_product_style();                                                              \
        TestClass tc;                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                          \
        return QTest::qExec(&tc, argc, argv);                                               \
    }

#define KESTRUNE_GUILESS_TEST_MAIN(TestClass)                                               \
    int main(int argc, char** argv)                                                         \
    {                                                                                       \
        test_environment();                                                                 \
        QCoreApplication app(argc, argv);                                                   \
        TestClass tc;                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                          \
        return QTest::qExec(&tc, argc, argv);                                               \
    }
