"use strict";
// What both pages share: the token passed on, the results stream, texts as text only.
const Quorvel = (() => {
    const params = new URLSearchParams(location.search);
    const token = params.get("token");

    function withToken(path) {
        return token ? path + "?token=" + encodeURIComponent(token) : path;
    }

    // Names and answers come from outside: they are only ever set as text.
    function element(tag, className, text) {
        const node = document.createElement(tag);
        if (className) {
            node.className = className;
        }
        if (text !== undefined) {
            node.textContent = text;
        }
        return node;
    }

    // The results object now and on every change; the browser reconnects by itself when the
    // stream breaks.
    function listen(onResults, onConnection) {
        const source = new EventSource(withToken("/api/events"));
        source.onmessage = (event) => {
            let results;
            try {
                results = JSON.parse(event.data);
            } catch (e) {
                return;
            }
            onResults(results);
        };
        source.onopen = () => onConnection && onConnection(true);
        source.onerror = () => onConnection && onConnection(false);
        return source;
    }

    const counted = (value) => typeof value === "number" && isFinite(value);

    // What a row shows as its figure: the votes, the percentage, or nothing while held back.
    function figure(answer, mode) {
        if (mode === "percent") {
            return counted(answer.percent) ? answer.percent + "%" : "";
        }
        return counted(answer.votes) ? String(answer.votes) : "";
    }

    // The share of a full bar, 0..1.
    function barShare(answer, answers, mode) {
        if (mode === "percent") {
            return counted(answer.percent) ? Math.min(1, answer.percent / 100) : 0;
        }
        if (!counted(answer.votes)) {
            return 0;
        }
        const most = Math.max(0, ...answers.map((a) => (counted(a.votes) ? a.votes : 0)));
        return most > 0 ? answer.votes / most : 0;
    }

    function totalText(results) {
        if (counted(results.votes)) {
            return "Всего голосов: " + results.votes;
        }
        return counted(results.messages) ? "Сообщений: " + results.messages : "";
    }

    // Rows kept by position, so that a bar moves from its old width instead of appearing anew.
    function syncRows(list, count, make) {
        while (list.children.length > count) {
            list.removeChild(list.lastChild);
        }
        while (list.children.length < count) {
            list.appendChild(make());
        }
        return Array.from(list.children);
    }

    function makeRow() {
        const row = element("li", "row");
        row.appendChild(element("span", "label"));
        const track = element("span", "track");
        track.appendChild(element("span", "fill"));
        row.appendChild(track);
        row.appendChild(element("span", "value"));
        return row;
    }

    function fillRow(row, answer, answers, mode) {
        row.querySelector(".label").textContent = answer.answer;
        row.querySelector(".value").textContent = figure(answer, mode);
        row.querySelector(".fill").style.width = barShare(answer, answers, mode) * 100 + "%";
        row.classList.toggle("held", !counted(answer.votes));
    }

    return { params, withToken, element, listen, counted, figure, totalText, syncRows, makeRow,
             fillRow };
})();
