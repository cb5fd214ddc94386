/*
 * Compiles a definition string into elems_, writes it back, finds fields and prints a form from a
 * SpecData. Decode fills elems_ in definition order and starts each element's index and code at
 * its position; Encode writes only the items that differ from Decode's defaults. Format walks
 * elems_ in the same order, pulls each value through SpecData::GetLine and puts comment_ first.
 */
#include "spec/spec.h"

#include "spec/msgspec.h"

Spec::Spec(const char* definition, const char* comment, Error* e) : comment_(comment) {
  Decode(StrRef(definition), e);
}

// Definition string grammar: elements "Tag;item;item;...;;" where an item
// is "key:value" or a bare key and an empty item (or the end) ends the
// element.
void Spec::Decode(const StrPtr& def, Error* e) {
  // Starts afresh; on an error, the elements decoded before it stay in elems_ and the current one
  // is dropped.
  elems_.clear();
  const char* p = def.Text();
  const char* end = p + def.Length();
  while (p < end) {
    SpecElem el;
    // A later code item changes only code, not index.
    el.index = el.code = (int)elems_.size();
    const char* semi = p;
    while (semi < end && *semi != ';') semi++;
    el.tag.Set(p, (int)(semi - p));
    p = semi < end ? semi + 1 : end;
    bool rq = false, ro = false;
    // Items until an empty one.
    while (p < end && *p != ';') {
      const char* q = p;
      while (q < end && *q != ';') q++;
      StrRef item(p, (int)(q - p));
      p = q < end ? q + 1 : end;
      const char* colon = static_cast<const char*>(memchr(item.Text(), ':', item.Length()));
      StrRef key = colon ? StrRef(item.Text(), (int)(colon - item.Text())) : item;
      StrBuf val;
      if (colon) val.Set(colon + 1, (int)(item.Text() + item.Length() - colon - 1));
      if (key == "code") {
        el.code = val.Atoi();
      } else if (key == "type") {
        int t = SpecElem::TypeCode(val);
        if (t < 0) {
          e->Set(MsgSpec::UnknownType) << val << el.tag;
          return;
        }
        el.type = t;
      } else if (key == "opt") {
        int o = SpecElem::OptCode(val);
        if (o < 0) {
          e->Set(MsgSpec::UnknownOption) << val << el.tag;
          return;
        }
        el.opt = o;
      } else if (key == "fmt") {
        int f = SpecElem::FmtCode(val);
        // An unknown fmt name is ignored, unlike an unknown type or opt, which stops decoding.
        if (f >= 0) el.fmt = f;
      } else if (key == "words") {
        // Kept to 8 bits: words:300 gives 300 & 0xff = 44.
        el.nWords = val.Atoi() & 0xff;
      } else if (key == "len") {
        el.maxLength = val.Atoi() & 0xffff;
      } else if (key == "seq") {
        el.seq = val.Atoi();
      } else if (key == "pre") {
        el.preset = val;
        el.hasPreset = true;
      } else if (key == "val") {
        el.values = val;
        el.hasValues = true;
      } else if (key == "rq") {
        rq = true;
      } else if (key == "ro") {
        ro = true;
      }
    }
    // In "A;;B;type:text;;" the tag A meets the empty item at once, so this step moves p to B,
    // whose one item sets type to text.
    if (p < end) p++;  // the empty item's ';'
    // rq and ro are applied after all items, so they see the final opt in any order: "Owner;ro;;"
    // becomes always, "Job;rq;ro;;" key, and "X;opt:default;rq;;" stays default.
    if (rq && ro)
      el.opt = SDO_KEY;
    else if (rq && el.opt == SDO_OPTIONAL)
      el.opt = SDO_REQUIRED;
    else if (ro && el.opt == SDO_REQUIRED)
      el.opt = SDO_KEY;
    else if (ro && el.opt == SDO_OPTIONAL)
      el.opt = SDO_ALWAYS;
    elems_.push_back(el);
  }
}

void Spec::Encode(StrBuf* out) const {
  out->Clear();
  for (const SpecElem& el : elems_) {
    out->Append(el.tag);
    // Writes only what differs from Decode's defaults; key is left to the ;rq;ro pair below, which
    // Decode turns back into key.
    if (el.code != el.index) *out << ";code:" << el.code;
    if (el.type != SDT_WORD) *out << ";type:" << SpecElem::TypeName(el.type);
    if (el.opt != SDO_OPTIONAL && el.opt != SDO_KEY) *out << ";opt:" << SpecElem::OptName(el.opt);
    if (el.fmt != SDF_NORMAL) *out << ";fmt:" << SpecElem::FmtName(el.fmt);
    if (el.IsWords() && el.type != SDT_LLIST && el.nWords != 1) *out << ";words:" << el.nWords;
    if (el.IsRequired()) *out << ";rq";
    if (el.IsReadOnly()) *out << ";ro";
    if (el.seq) *out << ";seq:" << el.seq;
    if (el.maxLength) *out << ";len:" << el.maxLength;
    if (el.hasPreset) *out << ";pre:" << el.preset;
    if (el.hasValues) *out << ";val:" << el.values;
    out->Append(";;");
  }
}

void Spec::Add(const SpecElem& el) {
  elems_.push_back(el);
  elems_.back().index = (int)elems_.size() - 1;
}

bool Spec::operator==(const Spec& o) const { return elems_ == o.elems_; }

const SpecElem* Spec::Find(const StrPtr& tag) const {
  for (const SpecElem& el : elems_)
    if (el.tag.CompareFolded(tag) == 0) return &el;
  return nullptr;
}

const SpecElem* Spec::Find(int code) const {
  for (const SpecElem& el : elems_)
    if (el.code == code) return &el;
  return nullptr;
}

const SpecElem* Spec::Find(const StrPtr& tag, Error* e) const {
  const SpecElem* el = Find(tag);
  if (!el) e->Set(MsgSpec::UnknownField) << tag;
  return el;
}

const SpecElem* Spec::Find(int code, Error* e) const {
  const SpecElem* el = Find(code);
  if (!el) e->Set(MsgSpec::NoNumberedField);
  return el;
}

void Spec::Format(SpecData* data, StrBuf* out) const {
  out->Set(comment_);
  bool first = true;
  for (const SpecElem& el : elems_) {
    StrBuf line, comment;
    bool has = data->GetLine(el, 0, &line, &comment);
    // A field with no value is left out, except a default one, which still prints its bare tag.
    if (!has && el.opt != SDO_DEFAULT) continue;
    // This newline plus the one that ends every field leaves one blank line between fields.
    if (!first) out->Append('\n');
    first = false;
    out->Append(el.tag).Append(':');
    if (el.IsBlock()) {
      out->Append('\n');
      if (!has) continue;
      const char* p = line.Text();
      const char* end = p + line.Length();
      while (p < end) {
        const char* nl = static_cast<const char*>(memchr(p, '\n', end - p));
        const char* stop = nl ? nl : end;
        // Each line of a text block goes out tab-indented: the value "a\n\nb" gives "\ta", "\t"
        // and "\tb".
        out->Append('\t').Append(p, (int)(stop - p)).Append('\n');
        p = nl ? nl + 1 : end;
      }
    } else if (el.IsList()) {
      out->Append('\n');
      for (int x = 0; has; ) {
        out->Append('\t').Append(line);
        if (comment.Length()) out->Append("\t# ").Append(comment);
        out->Append('\n');
        // Cleared because a Get need not touch comment when it has none, and the previous entry's
        // comment would repeat; x counts up until GetLine reports no entry.
        line.Clear();
        comment.Clear();
        has = data->GetLine(el, ++x, &line, &comment);
      }
    } else {
      if (has) out->Append('\t').Append(line);
      if (comment.Length()) out->Append("\t# ").Append(comment);
      out->Append('\n');
    }
  }
}
