#include "quorral_utils/protocol/protocol.hpp"
