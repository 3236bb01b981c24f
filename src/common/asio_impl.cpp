// Compiles Asio and Beast once for the whole program (BOOST_*_SEPARATE_COMPILATION).
#include "common/asio.hpp"

#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
