// The tables and patterns of the Slack reader: Slack's own words in the languages it ships.

#include "MarlowCore/context/ChatReaderSupport.hpp"
#include "MarlowCore/context/SiteReaderPatterns.hpp"
#include "MarlowCore/context/SlackContextProvider.hpp"
#include "platform/foundation/Regex.hpp"

namespace marlow::context {

using ChatReaderSupport::composed;

namespace {

// The patterns are fixed: one that does not compile stops the process (SiteReaderPatterns).
platform::Regex slackPattern(const std::string& pattern, platform::RegexOptions options = platform::RegexOptions::none) {
    return SiteReaderPatterns::compiled(pattern, "MarlowCore/SlackContextProvider", options);
}

}  // namespace

// Static texts of a message body that are no part of the message.
const std::vector<std::string>& SlackContextProvider::contentNoise() {
    static const std::vector<std::string> list = composed({
        "APP", "Edited", "(edited)", "(bearbeitet)", "(editado)", "(modifié)",
        "(modificato)", "(編集済み)", "(편집됨)", "(已编辑)",
    });
    return list;
}

// The hover actions of a message: never an author's name.
const std::vector<std::string>& SlackContextProvider::actionButtons() {
    static const std::vector<std::string> list = composed({
        "View Profile", "View profile", "Add reaction\u2026", "Reply in thread", "Forward message\u2026", "Save for later",
        "More actions", "Add a bookmark", "Edit message", "Delete message", "Pin to channel", "Remind me about this",
        "Ver perfil", "Añadir reacción\u2026", "Responder en el hilo de la conversación", "Reenviar mensaje\u2026", "Guardar para más tarde", "Más acciones",
        "Agregar reacción\u2026", "Responder en hilo", "Reenviar mensaje...", "Profil anzeigen", "Reaktion hinzufügen \u2026", "Im Thread antworten",
        "Nachricht weiterleiten \u2026", "Für später speichern", "Weitere Aktionen", "Afficher le profil", "Ajouter une réaction...", "Répondre dans le fil de discussion",
        "Transférer le message...", "Enregistrer pour plus tard", "Autres actions", "Visualizza profilo", "Aggiungi reazione...", "Rispondi nella conversazione",
        "Inoltra messaggio...", "Salva per dopo", "Altre azioni", "Adicionar reação\u2026", "Responder na conversa", "Encaminhar mensagem\u2026",
        "Salvar para depois", "Mais ações", "プロフィールを表示する", "リアクションを追加...", "スレッドで返信する", "メッセージを転送...",
        "ブックマークする", "その他", "查看个人档案", "添加回复\u2026", "在消息列中回复", "转发消息\u2026",
        "保存备用", "更多操作", "檢視個人檔案", "新增回應...", "在對話串中回覆", "轉寄訊息...",
        "儲存以供日後使用", "更多動作", "프로필 보기", "반응 추가...", "스레드의 댓글", "메시지 전달...",
        "나중을 위해 저장", "추가 작업",
    });
    return list;
}

// A time right after one of these belongs to the message text, not to its timestamp.
const std::vector<std::string>& SlackContextProvider::timeContextSuffixes() {
    static const std::vector<std::string> list = composed({
        " at ", " à ", " um ", " a las ", " alle ", " às ",
        " в ", " ב-", "の", "에 ",
    });
    return list;
}

// The label before the user's own name, in the order tried.
const std::vector<std::string>& SlackContextProvider::selfLabelPrefixes() {
    static const std::vector<std::string> list = composed({
        "User: ", "Benutzer:in: ", "Usuario: ", "Utilisateur : ", "Utente: ", "Usuário: ",
        "ユーザー : ", "用户\uFF1A", "使用者\uFF1A", "사용자: ",
    });
    return list;
}

// The word for "you" in the parenthesis after the user's sidebar row, in the order tried.
const std::vector<std::string>& SlackContextProvider::selfWords() {
    static const std::vector<std::string> list = composed({
        "you", "du", "vous", "tú", "tu",
        "você", "自分", "나", "你",
    });
    return list;
}

const std::string& SlackContextProvider::memberWordPattern() {
    static const std::string pattern = [] {
        const std::vector<std::string> words{
            "members?", "miembros?", "membres?", "Mitglied(?:er)?", "membri", "membro",
            "membros?", "メンバー", "멤버", "成员", "成員",
        };
        std::string joined;
        for (const auto& w : words) joined += (joined.empty() ? "" : "|") + w;
        return joined;
    }();
    return pattern;
}

const platform::Regex& SlackContextProvider::titleTimeRegex() {
    static const platform::Regex regex =
        slackPattern(R"((?:(?:午前|午後|上午|下午|오전|오후)[\p{Zs}\s]*)?\d{1,2}[:.]\d{2}(?:[\p{Zs}\s]*\p{L}{1,4})?\.)");
    return regex;
}

const platform::Regex& SlackContextProvider::clockTimeRegex() {
    static const platform::Regex regex = slackPattern(R"(\d{1,2}[:.]\d{2})");
    return regex;
}

const platform::Regex& SlackContextProvider::fileExtensionRegex() {
    static const platform::Regex regex = slackPattern(R"(\.[A-Za-z]{2,5}\s*$)");
    return regex;
}

const platform::Regex& SlackContextProvider::fileNameRegex() {
    static const platform::Regex regex = slackPattern(R"(^\S+\.[A-Za-z0-9]{2,5}$)");
    return regex;
}

const platform::Regex& SlackContextProvider::memberCountRegex() {
    static const platform::Regex regex =
        slackPattern(R"((\d[\d.,]*[KkMm]?)\s*(?:)" + memberWordPattern() + ")", platform::RegexOptions::caseInsensitive);
    return regex;
}

}  // namespace marlow::context
