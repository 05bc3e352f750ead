// The settings of the rules in the page, and the address that holds a run.
//
// Every value is read and checked by the engine's own SetSetting, so that a
// value the page takes is one the tool's --set takes, with the same bits, and
// a value it refuses is refused with the tool's words. The address holds the
// seed and every setting that differs from its default, in the names and the
// texts --set takes: "?seed=61&close-distance=14" is the tool's
// "--seed 61 --set close-distance=14".

// The settings as the engine lists them: name, unit, default, bounds, meaning.
export function SettingInfos(program) {
    const infos = [];
    const text = (k, field) => program.UTF8ToString(program._bidules_setting_info(k, field));
    for (let k = 0; k < program._bidules_setting_count(); ++k)
        infos.push({ Name: text(k, 0), Unit: text(k, 1), Default: text(k, 2), Low: text(k, 3),
                     High: text(k, 4), Meaning: text(k, 5) });
    return infos;
}

// Sets a setting from its text, for the next seeding and from the next step.
// "" when done, else the engine's reason, nothing changed.
export function SetSetting(program, name, value) {
    if (program.ccall("bidules_set_setting", "number", ["string", "string"], [name, value]))
        return "";
    return program.UTF8ToString(program._bidules_message());
}

export function SettingText(program, name) {
    return program.ccall("bidules_setting_text", "string", ["string"], [name]);
}

function IsDefault(program, name) {
    return program.ccall("bidules_setting_is_default", "number", ["string"], [name]) !== 0;
}

// The longest value the address gives a seed or a setting that is read: far
// more than any number needs, and short enough that reading it costs nothing.
export const MaxValueLength = 64;

// A setting's name as an address may spell it: the tool's ("close-distance")
// or Python's ("close_distance").
function ToolName(name) {
    return name.replaceAll("_", "-");
}

// The engine's words, for a user of the page rather than of the tool.
function ForThePage(message) {
    return message.replace(" (--list-settings lists them)",
                           " (the settings are those of \"Réglages des règles\")");
}

// The seed the address gives, a whole number from 0 to 4294967295; throws
// with the reason for anything else.
function SeedOf(value) {
    if (!/^[0-9]+$/.test(value) || Number(value) > 4294967295)
        throw new Error(`seed: '${value}' is not a whole number from 0 to 4294967295`);
    return Number(value);
}

// What the address asks for, read by the tool's rules: the seed given last
// (as the tool's --seed), or null for none; every other key a setting set as
// --set sets it, a setting given twice refused, and a value cut short nowhere
// (a NUL in it is a character the engine refuses, not its end). What is
// refused is left at its default and said, with the name of the setting it
// is for ("seed", or "" for a setting there is none of):
// { seed, refused: [{ name, message }] }.
export function ReadAddress(program, search) {
    const params = [...new URLSearchParams(search)];
    const known = new Set(SettingInfos(program).map((i) => i.Name));
    const times = new Map();
    for (const [key] of params)
        if (key !== "seed")
            times.set(ToolName(key), (times.get(ToolName(key)) ?? 0) + 1);
    program._bidules_default_settings();
    let seed = null;
    const refused = [];
    const refuse = (name, message) => {
        if (!refused.some((r) => r.name === name && r.message === message))
            refused.push({ name, message });
    };
    for (const [key, value] of params) {
        const name = key === "seed" ? "seed" : ToolName(key);
        const field = name === "seed" || known.has(name) ? name : "";
        if (value.length > MaxValueLength) {
            refuse(field, `${name === "seed" ? "seed" : `setting ${name}`}: a value of ` +
                          `${value.length} characters, longer than the ${MaxValueLength} ` +
                          "any number needs");
            if (name === "seed")
                seed = null;
            continue;
        }
        if (name === "seed") {
            try {
                seed = SeedOf(value);
            } catch (e) {
                seed = null;
                refuse("seed", e.message);
            }
            continue;
        }
        if (field && times.get(name) > 1) {
            refuse(field, `setting ${name} is given twice in the link`);
            continue;
        }
        const why = SetSetting(program, name, value.replaceAll("\0", "\uFFFD"));
        if (why)
            refuse(field, ForThePage(why));
    }
    return { seed, refused };
}

// The address of the run: its seed, then the settings off their defaults in
// the engine's order, each in the text that reads back to the same bits.
export function AddressOf(program, infos, seed) {
    const params = new URLSearchParams();
    params.set("seed", String(seed));
    for (const i of infos)
        if (!IsDefault(program, i.Name))
            params.set(i.Name, SettingText(program, i.Name));
    return `?${params}`;
}

// The inputs of the settings in `form`, each with its unit, its range and its
// meaning as a title, and the defaults button. `changed(name)` is told of a
// value taken; a refused one is shown by `refuse(message)` and the input goes
// back to the value in force.
export function BuildSettings(program, infos, form, defaults, changed, refuse) {
    const inputs = new Map();
    for (const i of infos) {
        const label = document.createElement("label");
        label.title = `${i.Meaning} (${i.Low} to ${i.High} ${i.Unit})`;
        const input = document.createElement("input");
        input.type = "text";
        input.inputMode = "decimal";
        input.name = i.Name;
        input.id = `setting-${i.Name}`;
        input.spellcheck = false;
        input.autocomplete = "off";
        input.value = SettingText(program, i.Name);
        const unit = document.createElement("span");
        unit.className = "unit";
        unit.textContent = i.Unit;
        label.append(Object.assign(document.createElement("span"), { className: "name",
                                                                      textContent: i.Name }),
                     input, unit);
        input.addEventListener("change", async () => {
            const why = SetSetting(program, i.Name, input.value.trim());
            input.value = SettingText(program, i.Name);
            if (why)
                await refuse(why);
            else
                changed(i.Name);
        });
        form.appendChild(label);
        inputs.set(i.Name, input);
    }
    // The form takes Enter as a change, not as a submission.
    form.addEventListener("submit", (e) => e.preventDefault());
    defaults.addEventListener("click", () => {
        program._bidules_default_settings();
        Refresh();
        changed(null);
    });
    // The inputs show the flock's settings, as after opening a checkpoint.
    function Refresh() {
        for (const [name, input] of inputs)
            input.value = SettingText(program, name);
    }
    return { Refresh, inputs };
}
