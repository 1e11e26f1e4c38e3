// Boost.JSON compiled from its sources, so its parser runs instrumented.
#include <boost/json/src.hpp>
