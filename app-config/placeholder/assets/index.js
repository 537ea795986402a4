// Stand-in page used until the real UI is built: it shows the window's label and the events it
// receives, and asks for the start folder, all through the host interface.
const host = window.__QUORLANE__;
const root = document.getElementById("root");
const mark = document.createElement("div");
mark.className = "mark";
const params = new URLSearchParams(location.search);
mark.textContent = `Quorlane · ${host ? host.label : "no host"}${params.has("sftp") ? ` · sftp ${params.get("sftp")}` : ""}`;
const events = document.createElement("div");
events.className = "events";
mark.appendChild(events);
root.appendChild(mark);

if (host) {
  host.listen("open-cwd", (folder) => { events.textContent = `open-cwd ${folder}`; });
  host.invoke("take_initial_cwd").then((cwd) => { if (cwd) events.textContent = `cwd ${cwd}`; }, () => {});
}
