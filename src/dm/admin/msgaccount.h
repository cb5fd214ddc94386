// Messages of the account commands: login, logout, passwd (ES_DM codes
// 900-949).
#pragma once

#include "support/errorid.h"

struct MsgAccount {
  static const ErrorId LoggedIn;          // "User %user% logged in."
  static const ErrorId LoggedOut;         // "User %user% logged out."
  static const ErrorId LoginNotNeeded;
  static const ErrorId TicketExpiresIn;
  static const ErrorId TicketNoExpiry;
  static const ErrorId NotByTicket;
  static const ErrorId PasswordUpdated;
  static const ErrorId PasswordDeleted;
  static const ErrorId PasswordWeak;
  static const ErrorId PasswordEmpty;
  static const ErrorId PasswordSame;
  static const ErrorId NoSuchUser;
  static const ErrorId BadSeal;
  static const ErrorId NoRandom;
};
