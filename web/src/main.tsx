import { createRoot } from "react-dom/client";
import { Wizard } from "./wizard/Wizard";
import "./styles.css";

createRoot(document.getElementById("root")!).render(<Wizard />);
