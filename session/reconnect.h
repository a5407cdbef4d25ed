#pragma once

#include <functional>

class Connection;

// Runs work on the connection. When it fails because the connection itself is gone (the
// provider says so, or the connection no longer answers), closes and reopens the connection
// once and runs work again; what that second run raises is the caller's. Every other error
// reaches the caller as it came and leaves the connection as it is: a statement error (the
// user's open transaction stays), and a LayerError such as a script run holding the connection
// (closing it would pull the connection from under the run). While a run of the SQL editor
// uses the connection it is never reopened from here.
void runReconnectingOnce(Connection &connection, const std::function<void()> &work);
