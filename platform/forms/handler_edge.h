// The edge of an event handler: the file errors and out-of-memory errors that a handler lets
// pass stop here, are shown to the user in a message box, and the program goes on. An exception
// that unwound into the toolkit's event loop would end the program and lose the recording.
#pragma once

#include <QString>

#include <exception>
#include <functional>

// Runs handler; an exception that leaves it is shown and goes no further. Window thread only.
void RunHandler(const std::function<void()> &handler);

// The message shown for an exception that left a handler.
QString HandlerErrorText(const std::exception_ptr &error);

inline const QString handlerErrorTitle = QStringLiteral("错误");

// A slot for connect() that runs (object->*handler)() at a handler's edge.
template <class Object> auto AtHandlerEdge(Object *object, void (Object::*handler)()) {
    return [object, handler] {
        RunHandler([object, handler] { (object->*handler)(); });
    };
}
