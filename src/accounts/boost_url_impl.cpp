// Boost.URL ships without a compiled library here; its definitions are
// compiled once in this unit, which holds nothing else so that another copy
// elsewhere in the program cannot clash with it at link time.
#include <boost/url/src.hpp>
