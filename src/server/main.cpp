#include "server/main.h"

#include "base/log.h"

namespace server {

int main(int, char**) {
    base::log::install_from_env();
    return 0;
}

}  // namespace server
