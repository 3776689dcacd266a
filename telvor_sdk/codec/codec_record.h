// A record of the tag-length codec: a type name kept with it (never written) and the two
// operations through which it encodes and decodes itself.
#pragma once

namespace telvor {

class CodecStream;

class CodecRecord {
 public:
  virtual ~CodecRecord() = default;

  // Such as "event.EventRecord".
  virtual const char* TypeName() const = 0;
  // Appends the record's fields in ascending tag order; a result code.
  virtual int WriteTo(CodecStream& stream) const = 0;
  // Reads the fields from a stream that holds exactly the record's contents; a result code.
  // Fields read before a failure keep their new values.
  virtual int ReadFrom(CodecStream& stream) = 0;
};

}  // namespace telvor
