// An environment variable set, or unset, for as long as the object lives.
#pragma once

#include <QByteArray>

class ScopedEnv {
public:
    // A null value unsets the variable.
    ScopedEnv(const char *name, const QByteArray &value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};
