// The localized word tables of the Messages reader, exactly as Messages words them.
#include "MarlowCore/context/MessagesContextProvider.hpp"

namespace marlow::context {

using ChatReaderSupport::composed;

// The opening words of a description of the user's own bubble, per language (a few repeat).
const std::vector<std::string>& MessagesContextProvider::userPrefixes() {
    // isUserPrefix asks whether the first comma part starts with one of these entries, and unlike
    // isMediaPrefix it does not lower-case the part first, so write an entry in the case Messages
    // shows. "Your iMessage, Hello, 10:32" has the first part "Your iMessage" and counts as the
    // user's. An entry that could also open a contact's name would turn that contact's bubbles
    // into the user's, so entries stay whole phrases.
    static const std::vector<std::string> list = composed({
        "Your Text Message", "Your iMessage", "Your Photo", "Your Video",
        "Your Audio", "Your Document", "Your Sticker", "Deine Nachricht",
        "Deine iMessage", "Dein Foto", "Dein Video", "Votre message",
        "Votre iMessage", "Votre photo", "Votre vidéo", "Tu mensaje de texto",
        "Tu iMessage", "Tu foto", "Tu video", "Il tuo messaggio",
        "La tua iMessage", "La tua foto", "Il tuo video", "Sua mensagem de texto",
        "Sua iMessage", "Sua foto", "Seu vídeo", "Sua Mensagem de Texto",
        "Je bericht", "Je iMessage", "Je foto", "Je video",
        "Ditt meddelande", "Ditt iMessage", "Ditt foto", "Din video",
        "Din tekstmelding", "Din iMessage", "Ditt bilde", "Din video",
        "Din tekstbesked", "Din iMessage", "Dit billede", "Din video",
        "Tekstiviestisi", "iMessage-viestisi", "Twoja wiadomość", "Twoja iMessage",
        "Twoje zdjęcie", "Twój film", "Vaše textová zpráva", "Vaše iMessage",
        "Vaše fotka", "Vaše video", "Vaša textová správa", "Vaša iMessage",
        "Szöveges üzeneted", "iMessage üzeneted", "Mesajul tău text", "iMessage-ul tău",
        "Vaša tekstualna poruka", "Vaša iMessage poruka", "Vaše sporočilo SMS", "Vaša iMessage",
        "Mesajınız", "iMessage'ınız", "Pesan Teks Anda", "iMessage Anda",
        "Mesej Teks Anda", "iMessage Anda", "Tin nhắn văn bản của bạn", "iMessage của bạn",
        "ข้อความของคุณ", "iMessage ของคุณ", "Ваше сообщение", "Ваше iMessage",
        "Ваше текстове повідомлення", "Ваше iMessage", "Το γραπτό μήνυμά σας", "Η iMessage σας",
        "הודעת הטקסט שלך", "ה-iMessage שלך", "رسالتك النصية", "رسالة iMessage",
        "आपका टेक्स्ट मैसेज", "आपका iMessage", "あなたのテキストメッセージ", "あなたのiMessage",
        "你的短信", "你的iMessage信息", "您的短信", "你的訊息",
        "你的iMessage", "你嘅短訊", "你嘅iMessage", "내 문자 메시지",
        "내 iMessage", "El teu missatge de text", "El teu iMessage",
    });
    // Built on the first call and kept until the program ends, so the reference stays valid for
    // callers; the language runs this initialisation once even when several threads arrive
    // together.
    return list;
}

// Names of a message type; a sender part ending with one is the user ("iMessage" is listed twice).
const std::vector<std::string>& MessagesContextProvider::messageTypeNames() {
    // Compared with the end of the part, where userPrefixes is compared with its start. This
    // catches wordings whose opening is not listed there: "Ihre Nachricht" starts with no user
    // prefix but ends with "Nachricht". Short entries reach far, since a first part ending with
    // "SMS" reads as the user's too.
    static const std::vector<std::string> list = composed({
        "Text Message", "iMessage", "Nachricht", "iMessage",
        "Tekstbericht", "Bericht", "Meddelande", "Mensagem de Texto",
        "Mensaje de texto", "Mesaj text", "Mesaj", "Mesej Teks",
        "Message", "Messaggio", "Missatge de text", "Pesan Teks",
        "SMS", "SMS/MMS", "Sporočilo SMS/MMS", "Szöveges üzenet",
        "Tekstbesked", "Tekstiviesti", "Tekstmelding", "Tekstualna poruka",
        "Textová správa", "Textová zpráva", "Tin nhắn văn bản", "Wiadomość",
        "Γραπτό μήνυμα", "Текстове повідомлення", "הודעת מלל", "رسالة نصية",
        "ข้อความ", "テキストメッセージ", "短信", "訊息",
        "短訊", "문자 메시지", "iMessage信息",
    });
    return list;
}

// Lower-case words for photo, video, audio and sticker, then "gif".
const std::vector<std::string>& MessagesContextProvider::mediaPrefixWords() {
    // isMediaPrefix lower-cases the part before it compares, so an entry with a capital letter
    // could not match. Some entries are stems that cover several endings, as "φωτογραφ" does for
    // "φωτογραφία". The words matter only once a description has no text left: "Photo, 10:32"
    // loses its time part, "photo" matches, and the content becomes "[Photo]".
    static const std::vector<std::string> list = composed({
        "photo", "foto", "fotogr", "fénykép",
        "zdjęcie", "kuva", "nuotrauka", "φωτογραφ",
        "фото", "снимка", "صورة", "फ़ोटो",
        "รูปภาพ", "ảnh", "hình", "תמונה",
        "写真", "照片", "사진", "video",
        "vídeo", "vidéo", "wideo", "videó",
        "βίντεο", "видео", "відео", "فيديو",
        "वीडियो", "วิดีโอ", "וידאו", "סרטון",
        "動画", "视频", "동영상", "audio",
        "áudio", "àudio", "ääni", "ljud",
        "lyd", "zvuk", "zvok", "ήχος",
        "аудио", "аудіо", "صوت", "ऑडियो",
        "音声", "音频", "오디오", "음성",
        "sticker", "pegatina", "autocollant", "aufkleber",
        "figurinha", "adesivo", "naklejka", "nálepka",
        "nalepka", "αυτοκόλλητο", "стикер", "стікер",
        "ملصق", "स्टिकर", "สติกเกอร์", "מדבקה",
        "贴纸", "スタンプ", "스티커", "gif",
    });
    return list;
}

// Message-type labels that are never a message when they stand alone in raw text.
const std::vector<std::string>& MessagesContextProvider::messageTypeNoise() {
    // Close to messageTypeNames but not interchangeable with it: this list drops lines of raw
    // text, that one recognises the user, and "Wiadomość iMessage" stands only here. A label added
    // for one purpose has to be judged separately for the other.
    static const std::vector<std::string> list = composed({
        "Text Message", "Nachricht", "Bericht", "Meddelande",
        "Mensagem de Texto", "Mensaje de texto", "Mesaj text", "Mesaj",
        "Mesej Teks", "Message", "Messaggio", "Missatge de text",
        "Pesan Teks", "SMS", "SMS/MMS", "Sporočilo SMS/MMS",
        "Szöveges üzenet", "Tekstbesked", "Tekstiviesti", "Tekstmelding",
        "Tekstualna poruka", "Textová správa", "Textová zpráva", "Tin nhắn văn bản",
        "Wiadomość", "Γραπτό μήνυμα", "Текстове повідомлення", "הודעת מלל",
        "رسالة نصية", "ข้อความ", "テキストメッセージ", "短信",
        "訊息", "短訊", "문자 메시지", "iMessage",
        "Wiadomość iMessage", "iMessage信息",
    });
    // isTextNoise uses the entries in two ways: as a whole line through messagesNoiseSet, and as
    // the opening of a line that also holds a bullet (U+2022), such as "SMS • Anna".
    return list;
}

// Delivery-status labels per language (a few repeat), then "Edited".
const std::vector<std::string>& MessagesContextProvider::deliveryNoise() {
    // A line equal to an entry is dropped, and so is a line of at most 39 characters that merely
    // starts with one, such as "Read yesterday". A very short entry therefore drops many short
    // lines, which is worth checking before adding one.
    static const std::vector<std::string> list = composed({
        "Delivered", "Read", "Sent", "Not Delivered",
        "Zugestellt", "Gelesen", "Gesendet", "Distribué",
        "Lu", "Envoyé", "Entregado", "Leído",
        "Enviado", "Consegnato", "Letto", "Inviato",
        "Entregue", "Lida", "Enviada", "Afgeleverd",
        "Gelezen", "Verzonden", "Levererat", "Läst",
        "Skickat", "Levert", "Lest", "Sendt",
        "Leveret", "Læst", "Toimitettu", "Luettu",
        "Lähetetty", "Dostarczono", "Przeczytano", "Wysłano",
        "Doručeno", "Přečteno", "Odesláno", "Doručené",
        "Prečítané", "Odoslané", "Kézbesítve", "Olvasva",
        "Elküldve", "Livrat", "Citit", "Trimis",
        "Isporučeno", "Pročitano", "Poslano", "Dostavljeno",
        "Prebrano", "Poslano", "Teslim edildi", "Okundu",
        "Gönderildi", "Terkirim", "Dibaca", "Terkirim",
        "Dihantar", "Dibaca", "Đã gửi", "Đã đọc",
        "จัดส่งแล้ว", "อ่านแล้ว", "ส่งแล้ว", "Доставлено",
        "Прочитано", "Отправлено", "Доставлено", "Прочитано",
        "Надіслано", "Παραδόθηκε", "Αναγνώστηκε", "נמסרה",
        "נקראה", "נשלחה", "تم التسليم", "تمت القراءة",
        "تم الإرسال", "配信済み", "開封済み", "送信済み",
        "已送达", "已读", "已发送", "已送達",
        "已讀", "已傳送", "전송됨", "읽음",
        "보냄", "Edited",
    });
    // Repeats such as "Terkirim" do no harm: messagesDeliverySet collapses them, and the prefix
    // test needs just one hit.
    return list;
}

// Removed from a conversation title and from sender names before they are compared.
const std::set<char32_t>& MessagesContextProvider::bidiControls() {
    // These marks are invisible but still count in comparisons. With one in front of "3 People",
    // the title would not begin with a digit and isGroupTitle would reject it; with one around a
    // name, the title and the sender would differ although they look alike.
    static const std::set<char32_t> scalars{0x200E, 0x200F, 0x061C, 0x2066, 0x2067, 0x2068, 0x2069};
    return scalars;
}

}  // namespace marlow::context
