#include "freeports.h"

#include <QTcpServer>

#include <memory>
#include <vector>

namespace FreePorts {

quint16 one()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort(); // closed again when probe goes
}

quint16 range(int count)
{
    if (count < 1 || count > 100)
        return 0;
    // The system picks the first port; the ones after it are tried in turn.
    for (int attempt = 0; attempt < 50; ++attempt) {
        const quint16 first = one();
        if (first == 0 || int(first) + count - 1 > 65535)
            continue;
        std::vector<std::unique_ptr<QTcpServer>> held;
        bool allFree = true;
        for (int i = 0; i < count && allFree; ++i) {
            auto server = std::make_unique<QTcpServer>();
            allFree = server->listen(QHostAddress::LocalHost, quint16(first + i));
            held.push_back(std::move(server));
        }
        if (allFree)
            return first; // all closed again when held goes
    }
    return 0;
}

} // namespace FreePorts
