// The overlay's own sequence: the question, then the answers, then the figures. CasparCG's
// HTML producer drives it through the global play(), stop(), next() and update(); a browser
// source that calls none of them sees it whole once AutoShowMs have passed.
(() => {
    const AutoShowMs = 600;
    const LastStep = 3;
    const Modes = ["values", "percent"];
    const Looks = ["dark", "light", "transparent"];
    const Places = ["full", "lower-third", "corner"];

    const panel = document.getElementById("panel");
    const question = document.getElementById("question");
    const answerList = document.getElementById("answers");
    const figures = document.getElementById("figures");

    const settings = { mode: "values", look: "dark", answers: null, place: "full" };
    let results = null;
    let wanted = 0; // the step the operator has asked for
    let called = false;

    function pick(value, allowed, fallback) {
        return allowed.includes(value) ? value : fallback;
    }

    function answerChoice(value) {
        if (value === null || value === undefined || value === "") {
            return null;
        }
        const list = Array.isArray(value) ? value : String(value).split(",");
        const indices = list.map((v) => Number(String(v).trim()))
                            .filter((n) => Number.isInteger(n) && n >= 0);
        return indices.length ? indices : null;
    }

    function apply(source) {
        if (!source || typeof source !== "object") {
            return;
        }
        if ("mode" in source) settings.mode = pick(source.mode, Modes, settings.mode);
        if ("look" in source) settings.look = pick(source.look, Looks, settings.look);
        if ("place" in source) settings.place = pick(source.place, Places, settings.place);
        if ("answers" in source) settings.answers = answerChoice(source.answers);
    }

    // What there is to show: nothing without a voting, all three steps with one. Counts the
    // operator holds back never reach the page, so a step can only show what was released.
    function released() {
        return results && results.voting !== null && results.state !== "none" ? LastStep : 0;
    }

    function render() {
        const step = Math.min(wanted, released());
        panel.className = "panel look-" + settings.look + " place-" + settings.place +
                          (step > 0 ? " shown" : "");
        panel.dataset.step = String(step);
        question.classList.toggle("off", step < 1);
        answerList.classList.toggle("off", step < 2);
        figures.classList.toggle("off", step < 3);
        if (!results) {
            return;
        }
        question.textContent = results.voting === null ? "" : results.voting;
        const all = Array.isArray(results.answers) ? results.answers : [];
        const chosen = settings.answers ? settings.answers.filter((i) => i < all.length)
                                                  .map((i) => all[i])
                                        : all;
        const rows = Quorvel.syncRows(answerList, chosen.length, Quorvel.makeRow);
        rows.forEach((row, i) => Quorvel.fillRow(row, chosen[i], chosen, settings.mode));
        figures.textContent = Quorvel.totalText(results);
    }

    function templateCall() {
        called = true;
    }

    window.play = () => {
        templateCall();
        wanted = Math.max(wanted, 1);
        render();
    };
    window.stop = () => {
        templateCall();
        wanted = 0;
        render();
    };
    window.next = () => {
        templateCall();
        if (wanted < released()) {
            wanted += 1;
        }
        render();
    };
    // CasparCG hands a string (JSON when told to); a browser may pass the object itself.
    window.update = (data) => {
        templateCall();
        let source = data;
        if (typeof data === "string") {
            try {
                source = JSON.parse(data);
            } catch (e) {
                return;
            }
        }
        apply(source);
        render();
    };

    apply({
        mode: Quorvel.params.get("mode") ?? undefined,
        look: Quorvel.params.get("look") ?? undefined,
        place: Quorvel.params.get("place") ?? undefined,
        answers: Quorvel.params.get("answers"),
    });
    Quorvel.listen((next) => {
        results = next;
        render();
    });
    // wait=1: CasparCG added it without playing; it waits for play().
    if (Quorvel.params.get("wait") !== "1") {
        setTimeout(() => {
            if (!called) {
                wanted = LastStep;
                render();
            }
        }, AutoShowMs);
    }
    render();
})();
