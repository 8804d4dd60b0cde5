#pragma once
// What the record reader and writer both ask of a type.

#include <boost/describe.hpp>

namespace archipelago::record::detail {

// A record declared with ARCHIPELAGO_RECORD.
template <class T>
concept Record = boost::describe::has_describe_members<T>::value;

}  // namespace archipelago::record::detail
