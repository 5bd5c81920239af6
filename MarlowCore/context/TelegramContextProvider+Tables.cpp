// The word tables of the Telegram reader, exactly as the clients word them. Each is built once.
#include "MarlowCore/context/TelegramContextProvider.hpp"

namespace marlow::context {

// Member, subscriber and message words of the header status line: pattern fragments, not
// escaped. "membres?" is listed twice, as the client's own list has it.
const std::vector<std::string>& TelegramContextProvider::groupStatusWords() {
    static const std::vector<std::string> list{
        "m[a-z]{0,4}bers?", "subscribers?", "messages?", "Mitglied(?:er)?", "Abonnenten?", "miembros?",
        "suscriptores?", "membres?", "abonn[ée]s?", "membri", "membro", "iscritti", "iscritto", "membros?",
        "inscritos?", "lid", "leden", "abonnees?", "participantes?", "участник\\w*", "подписчик\\w*",
        "учасник\\w*", "підписник\\w*", "członk\\w*", "subskrybent\\w*", "üye(?:ler)?", "abone(?:ler)?",
        "成员", "订阅者", "メンバー", "登録者", "멤버", "구독자", "参加人数", "登録人数", "참가자", "عضو", "مشترك", "medlem(?:mar|mer)?",
        "prenumeranter?", "abonnent(?:er)?", "jäsen\\w*", "tilaaja\\w*", "člen\\w*", "odběratel\\w*",
        "odberateľ\\w*", "član\\w*", "pretplatnik\\w*", "tag", "feliratkozó\\w*", "thành viên",
        "người đăng ký", "anggota", "pelanggan", "חברים", "מנויים", "membres?", "subscriptor\\w*",
        "abonaț\\w*",
    };
    return list;
}

// The "edited" mark of a message, per language.
const std::vector<std::string>& TelegramContextProvider::editedLabels() {
    static const std::vector<std::string> list{
        "edited", "editado", "editada", "modifié", "modificato", "bearbeitet", "bewerkt", "изменено",
        "змінено", "معدلة", "edytowano", "redigerad", "redigert", "muokattu", "upraveno", "upravené",
        "editat", "szerkesztve", "đã sửa", "נערך", "uređivano", "已编辑", "已編輯", "編集済", "수정됨",
    };
    return list;
}

// Date separators of the last two days, compared exactly.
const std::vector<std::string>& TelegramContextProvider::todayYesterdayLabelList() {
    static const std::vector<std::string> list{
        "Today", "Yesterday", "Heute", "Gestern", "Hoy", "Ayer", "Aujourd'hui", "Hier", "Oggi", "Ieri",
        "Hoje", "Ontem", "Vandaag", "Gisteren", "Сегодня", "Вчера", "Сьогодні", "Вчора", "Dziś", "Wczoraj",
        "Azi", "Ieri", "Ma", "Tegnap", "Tänään", "Eilen", "I dag", "I går", "Bugün", "Dün", "Hari ini",
        "Kemarin", "Hôm nay", "Hôm qua", "Σήμερα", "Χθες", "اليوم", "أمس", "امروز", "دیروز", "오늘", "어제",
        "今日", "昨日", "今天", "昨天", "วันนี้", "เมื่อวาน", "आज", "कल", "আজ", "গতকাল", "本日", "Dzisiaj", "Idag",
        "Astăzi", "Hari Ini", "Dnes", "Včera", "Danas", "Jučer", "Avui", "Ahir",
    };
    return list;
}

// Month names as date separators print them, compared ignoring case.
const std::vector<std::string>& TelegramContextProvider::allMonthNames() {
    static const std::vector<std::string> list{
        "January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
        "November", "December", "Januar", "Februar", "März", "Mai", "Juni", "Juli", "Oktober", "Dezember",
        "enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto", "septiembre", "octubre",
        "noviembre", "diciembre", "janvier", "février", "mars", "avril", "mai", "juin", "juillet", "août",
        "septembre", "octobre", "novembre", "décembre", "gennaio", "febbraio", "marzo", "aprile", "maggio",
        "giugno", "luglio", "agosto", "settembre", "ottobre", "novembre", "dicembre", "janeiro", "fevereiro",
        "março", "abril", "maio", "junho", "julho", "agosto", "setembro", "outubro", "novembro", "dezembro",
        "januari", "februari", "maart", "mei", "juni", "juli", "augustus", "oktober", "ianuarie",
        "februarie", "martie", "aprilie", "iunie", "iulie", "septembrie", "noiembrie", "января", "февраля",
        "марта", "апреля", "мая", "июня", "июля", "августа", "сентября", "октября", "ноября", "декабря",
        "Ocak", "Şubat", "Mart", "Nisan", "Mayıs", "Haziran", "Temmuz", "Ağustos", "Eylül", "Ekim", "Kasım",
        "Aralık", "stycznia", "lutego", "marca", "kwietnia", "maja", "czerwca", "lipca", "sierpnia",
        "września", "października", "listopada", "grudnia", "월", "月", "月", "січня", "лютого", "березня",
        "квітня", "травня", "червня", "липня", "серпня", "вересня", "жовтня", "листопада", "грудня", "Leden",
        "Únor", "Březen", "Duben", "Květen", "Červen", "Červenec", "Srpen", "Září", "Říjen", "Listopad",
        "Prosinec", "január", "február", "marec", "apríl", "máj", "jún", "júl", "august", "september",
        "október", "november", "december", "siječnja", "veljače", "ožujka", "travnja", "svibnja", "lipnja",
        "srpnja", "kolovoza", "rujna", "studenoga", "prosinca", "tammikuu", "helmikuu", "maaliskuu",
        "huhtikuu", "toukokuu", "kesäkuu", "heinäkuu", "elokuu", "syyskuu", "lokakuu", "marraskuu",
        "joulukuu", "Januari", "Februari", "Mars", "Maj", "Augusti", "januar", "februar", "april",
        "desember", "يناير", "فبراير", "مارس", "أبريل", "مايو", "يونيو", "يوليو", "أغسطس", "سبتمبر",
        "أكتوبر", "نوفمبر", "ديسمبر", "ינואר", "פברואר", "מרץ", "אפריל", "מאי", "יוני", "יולי", "אוגוסט",
        "ספטמבר", "אוקטובר", "נובמבר", "דצמבר", "Tháng 1", "Tháng 2", "Tháng 3", "Tháng 4", "Tháng 5",
        "Tháng 6", "Tháng 7", "Tháng 8", "Tháng 9", "Tháng 10", "Tháng 11", "Tháng 12", "Maret", "Mei",
        "Agustus", "Desember", "de gener", "de febrer", "de març", "d'abril", "de maig", "de juny",
        "de juliol", "d'agost", "de setembre", "d'octubre", "de novembre", "de desembre", "जनवरी", "फ़रवरी",
        "मार्च",
    };
    return list;
}

// Phrases of service lines (joins, leaves, pins, renames), searched ignoring case.
const std::vector<std::string>& TelegramContextProvider::systemMessagePatterns() {
    static const std::vector<std::string> list{
        "joined Telegram", "joined the group", "left the group", "removed from the group",
        "added to the group", "changed the group", "pinned message", "unpinned message", "created the group",
        "Channel created", "via invite link", "Unread messages", "changed the group name",
        "changed the group photo", "deleted the group photo", "joined the group via",
        "You joined this group", "ist Telegram beigetreten", "ist der Gruppe beigetreten",
        "hat die Gruppe verlassen", "zur Gruppe hinzugefügt", "aus der Gruppe entfernt",
        "hat den Gruppennamen geändert", "hat das Gruppenfoto geändert", "Ungelesene Nachrichten",
        "Nachricht angepinnt", "se unió a Telegram", "se unió al grupo", "abandonó el grupo",
        "añadido al grupo", "eliminado del grupo", "Mensajes no leídos", "mensaje fijado",
        "a rejoint Telegram", "a rejoint le groupe", "a quitté le groupe", "ajouté au groupe",
        "supprimé du groupe", "Messages non lus", "message épinglé", "si è unito a Telegram",
        "si è unito al gruppo", "ha lasciato il gruppo", "aggiunto al gruppo", "rimosso dal gruppo",
        "Messaggi non letti", "messaggio fissato", "entrou no Telegram", "entrou no grupo", "saiu do grupo",
        "adicionado ao grupo", "removido do grupo", "Mensagens não lidas", "mensagem fixada",
        "присоединился к Telegram", "вступил в группу", "покинул группу", "добавлен в группу",
        "удалён из группы", "Непрочитанные сообщения", "закреплённое сообщение",
        "is lid geworden van Telegram", "is lid geworden van de groep", "heeft de groep verlaten",
        "toegevoegd aan de groep", "verwijderd uit de groep", "Ongelezen berichten", "vastgezet bericht",
        "Telegram'a katıldı", "gruba katıldı", "gruptan ayrıldı", "gruba eklendi", "gruptan çıkarıldı",
        "Okunmamış mesajlar", "sabitlenmiş mesaj", "dołączył do Telegram", "dołączył do grupy",
        "opuścił grupę", "dodany do grupy", "usunięty z grupy", "Nieprzeczytane wiadomości",
        "przypięta wiadomość", "s-a alăturat la Telegram", "s-a alăturat grupului", "a părăsit grupul",
        "adăugat în grup", "eliminat din grup", "Mesaje necitite", "mesaj fixat", "приєднався до Telegram",
        "приєднався до групи", "покинув групу", "додано до групи", "видалено з групи",
        "Непрочитані повідомлення", "закріплене повідомлення", "텔레그램에 가입했습니다", "그룹에 참여했습니다", "그룹을 나갔습니다",
        "읽지 않은 메시지", "Telegramに参加しました", "グループに参加しました", "グループを退出しました", "未読メッセージ", "加入了 Telegram", "加入了群组",
        "退出了群组", "未读消息", "加入了 Telegram", "加入了群組", "退出了群組", "未讀訊息", "انضم إلى تيليجرام", "انضم إلى المجموعة",
        "غادر المجموعة", "رسائل غير مقروءة", "टेलीग्राम से जुड़ गए", "ग्रुप में शामिल हुए",
        "ग्रुप छोड़ दिया", "अपठित संदेश", "đã tham gia Telegram", "đã tham gia nhóm", "đã rời nhóm",
        "Tin nhắn chưa đọc", "bergabung dengan Telegram", "bergabung dengan grup", "meninggalkan grup",
        "Pesan belum dibaca", "เข้าร่วม Telegram", "เข้าร่วมกลุ่ม", "ออกจากกลุ่ม", "ข้อความที่ยังไม่ได้อ่าน",
        "gick med i gruppen", "lämnade gruppen", "Uppfäst meddelande", "Kanal skapad", "ble med i gruppen",
        "forlot gruppen", "Festet melding", "Kanal opprettet", "liittyi ryhmään", "poistui ryhmästä",
        "Kiinnitetty viesti", "Kanava luotiin", "se připojil do skupiny", "opustil skupinu",
        "Připnutá zpráva", "Kanál vytvořen", "sa pripojil ku skupine", "Pripnutá správa",
        "Kanál bol vytvorený", "csatlakozott a csoporthoz", "elhagyta a csoportot", "Rögzített üzenet",
        "Csatorna létrehozva", "se pridružuje grupi", "napušta grupu", "Prikvačena poruka",
        "Napravljen je kanal", "s'ha unit al grup", "ha abandonat el grup", "Missatge fixat",
        "S'ha creat el canal", "הצטרף/ה לקבוצה", "עזב/ה את הקבוצה", "הודעה נעוצה", "הערוץ נוצר",
    };
    return list;
}

// Presence words of the header and the chat list, compared as prefixes ignoring case.
const std::vector<std::string>& TelegramContextProvider::statusNoiseLabels() {
    static const std::vector<std::string> list{
        "online", "last seen", "typing", "en ligne", "en línea", "en línia", "in linea", "na mreži",
        "på nett", "trực tuyến", "çevrimiçi", "в сети", "у мережі", "מחובר/ת", "متصل", "ऑनलाइन", "オンライン",
        "在线", "온라인", "aktivní", "gezien", "legutóbb aktív", "naposledy videný", "nähty", "ostatnio widziano",
        "paikalla", "senast här", "sist sett", "son görülme", "terakhir dilihat", "ultimo accesso", "vist",
        "visto por último em", "văzut(ă)", "zadnji posjet", "zuletzt gesehen", "última vez", "активність",
        "был(а)", "פעילות אחרונה", "آخر ظهور", "最終接続", "最近上线", "마지막 접속:", "aan het typen", "digitando",
        "escribiendo", "està escrivint", "kirjoittaa", "mengetik", "pisze", "piše", "píše", "skriver",
        "sta scrivendo", "tastează", "tippt", "yazıyor", "écrit", "éppen ír", "đang nhập", "печатает",
        "пише", "מקליד/ה", "يكتب", "लिख रहे हैं", "入力中", "正在输入", "입력 중",
    };
    return list;
}

// The label of the pinned-message bar.
const std::vector<std::string>& TelegramContextProvider::pinnedBannerLabels() {
    static const std::vector<std::string> list{
        "Pinned message", "Angeheftete Nachricht", "Fastgjort besked", "Festet melding",
        "Kiinnitetty viesti", "Mensagem fixada", "Mensaje fijado", "Mesaj fixat", "Message épinglé",
        "Messaggio fissato", "Missatge fixat", "Prikvačena poruka", "Pripnutá správa", "Przypięta wiadomość",
        "Připnutá zpráva", "Rögzített üzenet", "Sabitlenen mesaj", "Tin nhắn đã ghim", "Uppfäst meddelande",
        "Vastgezet bericht", "Закреплённое сообщение", "Прикріплене повідомлення", "הודעה נעוצה",
        "رسالة مثبتة", "पिन किया हुआ संदेश", "固定したメッセージ", "置顶消息", "置頂訊息", "고정된 메시지",
    };
    return list;
}

// Badges that follow or replace a sender's name in groups (lower case).
const std::vector<std::string>& TelegramContextProvider::senderBadgeLabelList() {
    static const std::vector<std::string> list{
        "admin", "owner", "administrador", "propietario", "administrateur", "propriétaire", "administrator",
        "besitzer", "amministratore", "proprietario", "администратор", "админ", "владелец", "yönetici",
        "sahip", "管理员", "群主", "管理者", "所有者", "관리자", "소유자",
    };
    return list;
}

// The reply banner's label, tested in this order; most end with a space that belongs to it.
const std::vector<std::string>& TelegramContextProvider::replyToLabels() {
    static const std::vector<std::string> list{
        "Reply to ", "Responder a ", "Répondre à ", "Antwort auf ", "Resposta a ", "Rispondi a ",
        "Antwoord op ", "В ответ ", "الرد على ", "Odpowiedz ", "Svara till ", "Svar på ",
        "Vastaa käyttäjälle ", "Odpovědět ", "Răspunde lui ", "Válasz neki: ", "Відповісти ", "Trả lời ",
        "השב ל", "Poruka od ", "Odpovedať používateľovi ", "回复 ", "回覆 ",
    };
    return list;
}

// Delivery states the Qt client puts before the user's own rows.
const std::vector<std::string>& TelegramContextProvider::outboundStatusLines() {
    static const std::vector<std::string> list{
        "Seen", "Not seen", "Played", "Not played", "Sending", "Sent", "Failed",
    };
    return list;
}

// Parts of a forwarded row.
const std::vector<std::string>& TelegramContextProvider::forwardCells() {
    static const std::vector<std::string> list{
        "Forwarded", "Forward date", "Forward author",
    };
    return list;
}

// Parts of a row that describe its media.
const std::vector<std::string>& TelegramContextProvider::mediaClusterCells() {
    static const std::vector<std::string> list{
        "Media type", "Artist", "Title", "Filename", "Duration", "Dimensions", "File size", "Sticker emoji",
        "Game title", "Game description", "Invoice title", "Invoice amount", "Location", "Contact name",
        "Contact phone", "Poll question", "Poll status", "Website", "Link title", "Link description", "Dice",
        "Giveaway", "Gift", "Todo title", "Todo items", "Fact check",
    };
    return list;
}

}  // namespace marlow::context
