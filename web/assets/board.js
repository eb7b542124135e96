// The results board in any browser: the voting's name, a row for each answer, the figures.
// mode=values|percent and look=dark|light as on the program's own board.
(() => {
    const mode = Quorvel.params.get("mode") === "percent" ? "percent" : "values";
    document.body.className = Quorvel.params.get("look") === "light" ? "look-light" : "look-dark";

    const voting = document.getElementById("voting");
    const note = document.getElementById("note");
    const answerList = document.getElementById("answers");
    const figures = document.getElementById("figures");
    const link = document.getElementById("link");

    function figuresText(results) {
        const parts = [];
        if (Quorvel.counted(results.votes)) parts.push("Всего голосов: " + results.votes);
        if (Quorvel.counted(results.messages)) parts.push("сообщений: " + results.messages);
        if (Quorvel.counted(results.participants)) {
            parts.push("участников: " + results.participants);
        }
        if (Quorvel.counted(results.notCounted)) parts.push("не учтено: " + results.notCounted);
        const text = parts.join(" · ");
        return text.charAt(0).toUpperCase() + text.slice(1);
    }

    function noteText(results) {
        if (results.voting === null || results.state === "none") return "";
        if (results.revealed === "hidden") return "Результаты пока скрыты";
        if (results.revealed === "final") return "Итоги голосования";
        if (results.state === "running") return "Голосование идет";
        if (results.state === "ended") return "Голосование закончено";
        return "";
    }

    function render(results) {
        const open = results.voting !== null && results.state !== "none";
        voting.textContent = open ? results.voting : "Голосование не открыто";
        const text = noteText(results);
        note.textContent = text;
        note.classList.toggle("off", text === "");
        const answers = open && Array.isArray(results.answers) ? results.answers : [];
        const rows = Quorvel.syncRows(answerList, answers.length, Quorvel.makeRow);
        rows.forEach((row, i) => Quorvel.fillRow(row, answers[i], answers, mode));
        figures.textContent = open ? figuresText(results) : "";
    }

    Quorvel.listen(render, (connected) => link.classList.toggle("off", connected));
})();
