// Messages of the form managers (ES_DM codes 100-599).
#pragma once

#include "support/errorid.h"

// Holds only static ErrorId constants, so it is a scope for message identifiers and carries no
// state. Commands raise them with e->Set(MsgDm::Name) followed by << arguments, as label.cc does
// with NameRequired and jobspec.cc with SpecNotDefined. The values themselves are defined
// elsewhere, and the groups follow the managers the messages belong to.
struct MsgDm {
  static const ErrorId NoDatabase;
  // Clients, labels and branches.
  static const ErrorId DomainSaved;
  static const ErrorId DomainNotChanged;
  static const ErrorId DomainDeleted;
  static const ErrorId NoSuchDomain;
  static const ErrorId LockedUpdate;
  static const ErrorId LockedDelete;
  static const ErrorId ClientOpened;
  static const ErrorId ClientPending;
  static const ErrorId RevisionOnlyEmpty;
  static const ErrorId BranchSample;
  static const ErrorId BranchOverlay;
  static const ErrorId BadOption;
  static const ErrorId ViewOutsideClient;
  static const ErrorId DomainListClient;
  static const ErrorId DomainListOther;
  static const ErrorId NoSuchTemplate;
  static const ErrorId DomainIsOtherType;
  static const ErrorId NotOwnerUpdate;
  static const ErrorId NotOwnerDelete;
  // Depots.
  static const ErrorId DepotSaved;
  static const ErrorId DepotNotChanged;
  static const ErrorId DepotDeleted;
  static const ErrorId DepotMissing;
  static const ErrorId OneSpecDepot;
  static const ErrorId MapTrailingDots;
  static const ErrorId DepotNotEmpty;
  static const ErrorId DepotHasOpened;
  static const ErrorId BadDepotType;
  static const ErrorId DepotList;
  // Users.
  static const ErrorId UserSaved;
  static const ErrorId UserNotChanged;
  static const ErrorId UserDeleted;
  static const ErrorId NoSuchUser;
  static const ErrorId PasswordByPasswd;
  static const ErrorId UserHasOpened;
  static const ErrorId NotUserDelete;
  static const ErrorId NotUserUpdate;
  static const ErrorId UserList;
  // Groups.
  static const ErrorId GroupUpdated;
  static const ErrorId GroupLimitsNoMembers;
  static const ErrorId GroupDeleted;
  static const ErrorId NoSuchGroup;
  static const ErrorId BadLimit;
  static const ErrorId GroupList;
  // Jobs and the job template.
  static const ErrorId JobSaved;
  static const ErrorId JobNotChanged;
  static const ErrorId JobDeleted;
  static const ErrorId JobDeletedWithFixes;
  static const ErrorId JobHasFixes;
  static const ErrorId NoSuchJob;
  static const ErrorId JobTemplateUnusable;
  static const ErrorId PresetsUnusable;
  static const ErrorId ReadOnlyField;
  static const ErrorId JobModified;
  static const ErrorId JobList;
  static const ErrorId NoMultiWordDefault;
  static const ErrorId NoSemicolonDefault;
  static const ErrorId SpecSaved;
  static const ErrorId SpecNotChanged;
  static const ErrorId SpecDeleted;
  // jobspec.cc raises this with the type argument when DmFindSpecType does not know it, before any
  // form is run.
  static const ErrorId SpecNotDefined;
  static const ErrorId BadFieldCode;
  static const ErrorId BadFieldLine;
  static const ErrorId BuiltInFieldMissing;
  static const ErrorId BuiltInFieldChanged;
  static const ErrorId NoCustomFields;
  static const ErrorId BuiltInValue;
  static const ErrorId NoPasswordPreset;
  static const ErrorId DuplicateField;
  static const ErrorId CommentNotComment;
  // Protections, triggers, type map.
  static const ErrorId IndicatorUserGroup;
  static const ErrorId ProtectSaved;
  static const ErrorId ProtectNotChanged;
  static const ErrorId InvalidArg;
  static const ErrorId TriggersSaved;
  static const ErrorId TriggersNotChanged;
  static const ErrorId TypeMapSaved;
  static const ErrorId TypeMapNotChanged;
  // Changelists.
  static const ErrorId ChangeDescMissing;
  static const ErrorId InvalidJobView;
  static const ErrorId ChangeUpdated;
  static const ErrorId ChangeNotChanged;
  static const ErrorId ChangeCreated;
  static const ErrorId ChangeHasFiles;
  static const ErrorId ChangeHasFixes;
  static const ErrorId ChangeHasOpened;
  static const ErrorId ChangeDeleted;
  static const ErrorId CantIncludeUnopened;
  static const ErrorId NoSuchChange;
  static const ErrorId ChangeNotYours;
  static const ErrorId ChangeSubmitted;
  static const ErrorId FixStatusBad;
  // Commands not built on top of these managers yet.
  static const ErrorId ChangesNotYet;
  static const ErrorId IllegalUsage;
  // label.cc raises this with the word "label" when no name is given and the form is not read with
  // -i.
  static const ErrorId NameRequired;
  static const ErrorId UnknownSpecType;
  // Revision records handed to the archive call-backs.
  static const ErrorId BadRevRecord;
  static const ErrorId ArchiveNotAllowed;
  static const ErrorId UploadTooBig;
  static const ErrorId MapOutsideRoot;
  static const ErrorId RemoteMapNotDepotPath;
};
