#pragma once

// Records the tasks service's Changed signals for the service tests (kept
// apart so that moc reads only Qt headers).

#include <QObject>

#include <vector>

class TChangeRecorder : public QObject {
    Q_OBJECT
public:
    std::vector<int> Seen;
public Q_SLOTS:
    void Changed(int id) { Seen.push_back(id); }
};
