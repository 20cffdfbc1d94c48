// The operations the platform itself offers to pages: application information,
// events, windows, web views, paths and resources.
#pragma once

#include <functional>
#include <string>

#include "platform/app.h"

namespace platform::gtk {

using AddOperation = std::function<void(std::string, OperationHandler)>;

void add_builtin_operations(const AddOperation& add);

void add_app_operations(const AddOperation& add);      // app.*, event.*, resources.*
void add_window_operations(const AddOperation& add);   // window.*
void add_webview_operations(const AddOperation& add);  // webview.*
void add_path_operations(const AddOperation& add);     // path.*

}  // namespace platform::gtk
