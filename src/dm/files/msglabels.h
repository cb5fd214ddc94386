// Messages of labelsync and tag (ES_DM codes 360-379).
#pragma once

#include "support/errorid.h"

struct MsgLabels {
  static const ErrorId UsageLabelsync;  // Usage: labelsync [-a -d -f -n -s] -l label [file[rev] ...]
  static const ErrorId UsageTag;        // Usage: tag [-a -d -f -n -s] -l label file[rev] ...
  static const ErrorId Added;           // %depotFile%%rev% - added
  static const ErrorId Updated;         // %depotFile%%rev% - updated
  static const ErrorId Deleted;         // %depotFile%%rev% - deleted
  static const ErrorId Unknown;         // Label '%label%' unknown - use 'label' ...
  static const ErrorId Locked;          // a locked label: nobody may change its files
  static const ErrorId Automatic;       // a label with a Revision holds no files
  static const ErrorId InSync;          // [%argc% - label in sync|Label in sync].
  static const ErrorId NotInLabelView;  // [%argc% - file(s)|File(s)] not in label view.
  static const ErrorId Summary;         // Label %label%: %added% added, %updated% updated, %deleted% deleted.
};
