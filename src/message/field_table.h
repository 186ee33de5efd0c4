// field_table.h: the fixed vocabulary of header field names.
//
// Each constant is a name as the program adds it: its leading digits are the
// attribute code that a field created under that name receives (the first
// four characters, each a digit or else '0'), and lookups ignore them. The
// table holds the 64 names in their fixed order; "Form" and "Action" occur
// twice. Nothing here allocates or fails.
#pragma once

namespace vorlick {

inline constexpr char kFieldMcb[] = "20MCB";
inline constexpr char kFieldMcbSize[] = "22MCB-size";
inline constexpr char kFieldMcbType[] = "22MCB-type";
inline constexpr char kFieldMcbOptions[] = "20MCB-options";
inline constexpr char kFieldApplicationName[] = "200Application-name";
inline constexpr char kFieldCc[] = "cc";
inline constexpr char kFieldRetMessage[] = "Ret-message";
inline constexpr char kFieldDateDelivered[] = "21Date-delivered";
inline constexpr char kFieldDateReceived[] = "21Date-received";
inline constexpr char kFieldNetAcknowledgement[] = "Net-acknowledgement";
inline constexpr char kFieldReSentBy[] = "Re-sent-by";
inline constexpr char kFieldForm[] = "Form";
inline constexpr char kFieldDate[] = "Date";
inline constexpr char kFieldFrom[] = "From";
inline constexpr char kFieldTo[] = "To";
inline constexpr char kFieldCopiesTo[] = "Copies-to";
inline constexpr char kFieldSubject[] = "Subject";
inline constexpr char kFieldAction[] = "Action";
inline constexpr char kFieldPossibility[] = "Possibility";
inline constexpr char kFieldMessageId[] = "Message-id";
inline constexpr char kFieldConversationId[] = "Conversation-id";
inline constexpr char kFieldInReplyTo[] = "In-reply-to";
inline constexpr char kFieldAttachmentName[] = "Attachment-name";
inline constexpr char kFieldAttachmentType[] = "020Attachment-type";
inline constexpr char kFieldAttachment[] = "Attachment";
inline constexpr char kFieldAttachmentClaimedAs[] = "Attachment-claimed-as";
inline constexpr char kFieldNetAttachment[] = "Net-attachment";
inline constexpr char kFieldErrorReport[] = "22Error-report";
inline constexpr char kFieldViaHost[] = "Via-host";
inline constexpr char kFieldAttachmentDiscardedOn[] = "Attachment-discarded-on";
inline constexpr char kFieldAttachmentPath[] = "Attachment-path";
inline constexpr char kFieldFormType[] = "Form-type";
inline constexpr char kFieldMessageType[] = "220Message-type";
inline constexpr char kFieldMessageDiscard[] = "200Message-discard";
inline constexpr char kFieldAttachmentImport[] = "200Attachment-import";
inline constexpr char kFieldSendTo[] = "242Send-to";
inline constexpr char kFieldSender[] = "230Sender";
inline constexpr char kFieldAllow[] = "Allow";
inline constexpr char kFieldProhibit[] = "Prohibit";
inline constexpr char kFieldAlertDate[] = "210Alert-date";
inline constexpr char kFieldCompleteBy[] = "Complete-by";
inline constexpr char kFieldNewCompleteBy[] = "010New-complete-by";
inline constexpr char kFieldRespondBy[] = "Respond-by";
inline constexpr char kFieldZtkIWillCompleteBy[] = "210O-ZTK-I-will-complete-by";
inline constexpr char kFieldZtkIWillRespondBy[] = "210O-ZTK-I-will-respond-by";
inline constexpr char kFieldZtkReportBy[] = "210O-ZTK-report-by";
inline constexpr char kFieldZtkIWillReportBy[] = "210O-ZTK-I-will-report-by";
inline constexpr char kFieldZtkMove[] = "200O-ZTK-move";
inline constexpr char kFieldKeywords[] = "001Keywords";
inline constexpr char kFieldFormAgain[] = "Form";  // second entry of "Form"
inline constexpr char kFieldRe[] = "Re";
inline constexpr char kFieldDomain[] = "Domain";
inline constexpr char kFieldTags[] = "Tags";
inline constexpr char kFieldCommitDate[] = "Commit-date";
inline constexpr char kFieldSpecifics[] = "Specifics";
inline constexpr char kFieldEnd[] = "End";
inline constexpr char kFieldTimeRecordId[] = "Time-record-id";
inline constexpr char kFieldActionAgain[] = "Action";  // second entry of "Action"
inline constexpr char kFieldAlertId[] = "Alert-id";
inline constexpr char kFieldMessageSequence[] = "Message-sequence";
inline constexpr char kFieldKdPvtDir[] = "O-KD-pvt-dir";
inline constexpr char kFieldKdPrn[] = "O-KD-prn";
inline constexpr char kFieldKdPg[] = "O-KD-pg";
inline constexpr char kFieldSubmissionReport[] = "200Submission-report";

inline constexpr int kFieldTableSize = 64;

// The table in its fixed order.
inline constexpr const char* kFieldTable[kFieldTableSize] = {
    kFieldMcb,
    kFieldMcbSize,
    kFieldMcbType,
    kFieldMcbOptions,
    kFieldApplicationName,
    kFieldCc,
    kFieldRetMessage,
    kFieldDateDelivered,
    kFieldDateReceived,
    kFieldNetAcknowledgement,
    kFieldReSentBy,
    kFieldForm,
    kFieldDate,
    kFieldFrom,
    kFieldTo,
    kFieldCopiesTo,
    kFieldSubject,
    kFieldAction,
    kFieldPossibility,
    kFieldMessageId,
    kFieldConversationId,
    kFieldInReplyTo,
    kFieldAttachmentName,
    kFieldAttachmentType,
    kFieldAttachment,
    kFieldAttachmentClaimedAs,
    kFieldNetAttachment,
    kFieldErrorReport,
    kFieldViaHost,
    kFieldAttachmentDiscardedOn,
    kFieldAttachmentPath,
    kFieldFormType,
    kFieldMessageType,
    kFieldMessageDiscard,
    kFieldAttachmentImport,
    kFieldSendTo,
    kFieldSender,
    kFieldAllow,
    kFieldProhibit,
    kFieldAlertDate,
    kFieldCompleteBy,
    kFieldNewCompleteBy,
    kFieldRespondBy,
    kFieldZtkIWillCompleteBy,
    kFieldZtkIWillRespondBy,
    kFieldZtkReportBy,
    kFieldZtkIWillReportBy,
    kFieldZtkMove,
    kFieldKeywords,
    kFieldFormAgain,
    kFieldRe,
    kFieldDomain,
    kFieldTags,
    kFieldCommitDate,
    kFieldSpecifics,
    kFieldEnd,
    kFieldTimeRecordId,
    kFieldActionAgain,
    kFieldAlertId,
    kFieldMessageSequence,
    kFieldKdPvtDir,
    kFieldKdPrn,
    kFieldKdPg,
    kFieldSubmissionReport,
};

// The attribute code of a field created under `name`: for each of the first
// four character positions, the character when it is a decimal digit, else
// '0' (positions past the end count as '0'). "230Sender" gives 2300,
// "001Keywords" 0010, "To" 0000. `code` receives four characters, not
// terminated.
void field_attribute_code(const char* name, char code[4]);

// `name` after its leading decimal digits (the field name proper).
[[nodiscard]] const char* field_name_proper(const char* name);

}  // namespace vorlick
